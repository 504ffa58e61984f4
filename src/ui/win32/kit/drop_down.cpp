/*
 * Wraps a system combo box whose texts are loaded once, at creation. The number of items is
 * remembered then, and both the range check in select and the list height in place depend on it.
 */
#include "ui/win32/kit/drop_down.h"

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

bool DropDown::create(const CreateArgs& args) {
    if (!create_control(args.parent, L"COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                        0, args.id))
        return false;
    if (args.font) set_font(args.font);
    for (const std::string& item : args.items) {
        const std::wstring text = wide(item);
        SendMessageW(hwnd(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    item_count_ = static_cast<int>(args.items.size());
    // Must come after item_count_ is set, since select ignores an index outside that count; the
    // box then shows no choice.
    select(args.selected);
    return true;
}

std::string DropDown::selected_text() const {
    if (!hwnd()) return {};
    const auto index = SendMessageW(hwnd(), CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    const auto length = SendMessageW(hwnd(), CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR) return {};
    // The reported length leaves out the terminating null that CB_GETLBTEXT writes, so the buffer
    // is one longer and is cut back afterwards.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(hwnd(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return narrow(text);
}

void DropDown::select(int index) {
    if (hwnd() && index >= 0 && index < item_count_) SendMessageW(hwnd(), CB_SETCURSEL, index, 0);
}

void DropDown::place(int x, int y, int width) {
    if (!hwnd()) return;
    const int closed = static_cast<int>(SendMessageW(hwnd(), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    const int item = static_cast<int>(SendMessageW(hwnd(), CB_GETITEMHEIGHT, 0, 0));
    // A combo box's height includes its open list. With a closed height of 20, items of 16 and
    // five items this gives 20 + 8 + 16 * 6 = 124.
    set_bounds(x, y, width, closed + 8 + item * (item_count_ + 1));
}

std::optional<LRESULT> DropDown::on_command(WORD code) {
    if (code != CBN_SELCHANGE) return std::nullopt;
    // The local copy hides the select method and keeps the handler alive if it replaces on_select
    // while running.
    if (auto select = on_select) select(selected_text());
    return 0;
}

}  // namespace varto::ui
