/*
 * Wraps the system list box as a widget that replaces its rows in one go and reports the selection
 * as an index. The background colour is kept both as a value and as a brush, because painting
 * needs the two to match.
 */
#include "ui/win32/kit/list_box.h"

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

bool ListBox::create(const CreateArgs& args) {
    background_ = args.background;
    brush_ = solid_brush(background_);
    // No integral height: the layout asks for exactly the rows it wants.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY |
                        LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;
    if (!create_control(args.parent, L"LISTBOX", "", style, 0, args.id)) return false;
    if (args.font) set_font(args.font);
    return true;
}

void ListBox::set_rows(const std::vector<std::string>& rows) {
    // Redraw stays off while the rows are swapped, so the list does not flicker; the repaint is
    // then requested by hand.
    SendMessageW(hwnd(), WM_SETREDRAW, FALSE, 0);
    SendMessageW(hwnd(), LB_RESETCONTENT, 0, 0);
    for (const std::string& row : rows)
        SendMessageW(hwnd(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(row).c_str()));
    SendMessageW(hwnd(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd(), nullptr, TRUE);
}

std::optional<std::size_t> ListBox::selected_row() const {
    const LRESULT row = SendMessageW(hwnd(), LB_GETCURSEL, 0, 0);
    // LB_ERR is the normal answer when nothing is selected.
    if (row == LB_ERR || row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

int ListBox::height_for_rows(int rows) const {
    const LRESULT row_height = SendMessageW(hwnd(), LB_GETITEMHEIGHT, 0, 0);
    // Falls back to 16 pixels a row when the control gives no usable height. Five such rows with
    // one-pixel borders need 5 * 16 + 2 = 82.
    const int each = row_height == LB_ERR || row_height <= 0 ? 16 : static_cast<int>(row_height);
    return each * rows + 2 * GetSystemMetrics(SM_CYBORDER);
}

HBRUSH ListBox::on_ctlcolor(HDC dc) {
    // Colours the area behind the text; the brush fills the rest and stays owned by this object.
    SetBkColor(dc, to_colorref(background_));
    return brush_.get();
}

}  // namespace varto::ui
