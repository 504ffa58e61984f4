// A list of check boxes that scales to thousands of rows: one report-style list view
// with a check box per row, the row's label in the list's font and a second, smaller
// grey text to its right. Each row carries a key of the caller's; a box flipped by the
// user is reported with that key, boxes set through `set_checked` are not.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ui/model/palette.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class CheckList : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        HFONT font = nullptr;         // the labels
        HFONT detail_font = nullptr;  // the grey texts
        Rgb foreground = 0x000000;
        Rgb detail_foreground = 0x777777;
        Rgb background = 0xFFFFFF;
        int id = 0;
    };
    struct Row {
        std::string label;
        std::string detail;
        bool checked = false;
        std::size_t key = 0;
    };
    bool create(const CreateArgs& args);
    // Puts `rows` in place of the current ones with drawing suspended.
    void replace_rows(const std::vector<Row>& rows);
    int row_count() const;
    std::size_t key(int row) const;
    bool checked(int row) const;
    void set_checked(int row, bool checked);

    std::function<void(std::size_t key, bool checked)> on_toggle{};

    std::optional<LRESULT> on_notify(NMHDR& header) override;

private:
    LRESULT custom_draw(NMLVCUSTOMDRAW& draw) const;
    void fit_columns();

    HFONT font_ = nullptr;
    HFONT detail_font_ = nullptr;
    Rgb foreground_ = 0x000000;
    Rgb detail_foreground_ = 0x777777;
    Rgb background_ = 0xFFFFFF;
    bool quiet_ = false;  // our own changes are not the user's
};

}  // namespace varto::ui
