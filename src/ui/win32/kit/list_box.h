// A single-selection list of text rows with a vertical scroll bar and a one-pixel
// solid frame.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/palette.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class ListBox : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        HFONT font = nullptr;
        Rgb background = 0xFFFFFF;
        int id = 0;
    };
    bool create(const CreateArgs& args);
    // Puts `rows` in place of the current ones, in order; no row is selected afterwards.
    void set_rows(const std::vector<std::string>& rows);
    std::optional<std::size_t> selected_row() const;
    // The outer height that shows exactly `rows` rows.
    int height_for_rows(int rows) const;
    HBRUSH on_ctlcolor(HDC dc) override;

private:
    Rgb background_ = 0xFFFFFF;
    Brush brush_;
};

}  // namespace varto::ui
