// A report-style list view that holds no rows itself: it asks for the cells of the rows
// it draws, so thousands of rows cost nothing until they scroll into sight, and
// replacing them all is one call. Each row may have its own text colour.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/palette.h"
#include "ui/win32/kit/controls.h"

namespace varto::ui {

class VirtualTable : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::vector<Table::Column> columns{};
        HFONT font = nullptr;
        int id = 0;
    };
    // The cells and colours of the rows, asked for while drawing.
    using CellText = std::function<std::string(int row, int column)>;
    using RowColor = std::function<Rgb(int row)>;

    bool create(const CreateArgs& args, CellText cell_text, RowColor row_color);
    // Shows `count` rows from the top, none selected.
    void set_row_count(int count);
    int row_count() const;
    std::optional<int> selected_row() const;
    // Selects `row` and scrolls it into view.
    void select_row(int row);

    // A key pressed in the table (LVN_KEYDOWN), and a click on a column's header.
    std::function<void(WORD key)> on_key{};
    std::function<void(int column)> on_column_click{};

    std::optional<LRESULT> on_notify(NMHDR& header) override;

private:
    CellText cell_text_;
    RowColor row_color_;
};

}  // namespace varto::ui
