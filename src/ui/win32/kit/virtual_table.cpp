/*
 * Shows a list view in owner-data mode: the control knows only how many rows exist and asks for
 * text and colour through notifications as it draws. The two callbacks given to create supply
 * these by row index, so the caller's data must match the count last set. Key presses and header
 * clicks are passed on to replaceable handlers.
 */
#include "ui/win32/kit/virtual_table.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

bool VirtualTable::create(const CreateArgs& args, CellText cell_text, RowColor row_color) {
    // Stored before the control exists, so its first request for a cell already finds them.
    cell_text_ = std::move(cell_text);
    row_color_ = std::move(row_color);
    // A one-pixel solid frame on white.
    if (!create_control(args.parent, WC_LISTVIEWW, "",
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LVS_REPORT | LVS_SINGLESEL |
                            LVS_SHOWSELALWAYS | LVS_OWNERDATA,
                        0, args.id))
        return false;
    ListView_SetExtendedListViewStyle(hwnd(), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    ListView_SetBkColor(hwnd(), to_colorref(0xFFFFFF));
    ListView_SetTextBkColor(hwnd(), to_colorref(0xFFFFFF));
    if (args.font) set_font(args.font);
    for (std::size_t i = 0; i < args.columns.size(); ++i) {
        std::wstring title = wide(args.columns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = title.data();
        column.cx = args.columns[i].width;
        column.fmt = args.columns[i].align == Align::Center ? LVCFMT_CENTER
                     : args.columns[i].align == Align::Right ? LVCFMT_RIGHT
                                                             : LVCFMT_LEFT;
        // Columns are inserted in order, so the index in `args.columns` is the column number that
        // `cell_text` and `on_column_click` receive.
        ListView_InsertColumn(hwnd(), static_cast<int>(i), &column);
    }
    return true;
}

void VirtualTable::set_row_count(int count) {
    if (!hwnd()) return;
    // Index -1 addresses all rows. The selection is cleared before the count changes, since it
    // belongs to a position and would otherwise mark whatever row lands there.
    ListView_SetItemState(hwnd(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(hwnd(), std::max(0, count), 0);
    // An empty table has no row 0 to scroll to.
    if (count > 0) ListView_EnsureVisible(hwnd(), 0, FALSE);
    InvalidateRect(hwnd(), nullptr, TRUE);
}

int VirtualTable::row_count() const { return hwnd() ? ListView_GetItemCount(hwnd()) : 0; }

std::optional<int> VirtualTable::selected_row() const {
    if (!hwnd()) return std::nullopt;
    // The search starts after the given index, so -1 includes row 0.
    const int row = ListView_GetNextItem(hwnd(), -1, LVNI_SELECTED);
    return row >= 0 ? std::optional<int>(row) : std::nullopt;
}

void VirtualTable::select_row(int row) {
    if (!hwnd() || row < 0 || row >= row_count()) return;
    // Clears the old selection first, then gives the new row both selection and focus, so that
    // arrow keys go on from it.
    ListView_SetItemState(hwnd(), -1, 0, LVIS_SELECTED);
    ListView_SetItemState(hwnd(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(hwnd(), row, FALSE);
}

std::optional<LRESULT> VirtualTable::on_notify(NMHDR& header) {
    // The handlers may ask questions in nested loops: copies are called.
    if (header.code == LVN_KEYDOWN) {
        // The local copy keeps the callable alive even if the handler replaces `on_key` or
        // destroys this table.
        if (auto key = on_key) key(reinterpret_cast<NMLVKEYDOWN&>(header).wVKey);
        return 0;
    }
    if (header.code == LVN_COLUMNCLICK) {
        if (auto click = on_column_click) click(reinterpret_cast<NMLISTVIEW&>(header).iSubItem);
        return 0;
    }
    if (header.code == LVN_GETDISPINFOW) {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
        // The control may ask for other item data without text; the buffer is written only when it
        // is wanted and present.
        if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
            const std::wstring text = cell_text_ ? wide(cell_text_(item.iItem, item.iSubItem)) : std::wstring();
            // `cchTextMax` includes the terminator: a buffer of 260 takes at most 259 characters,
            // and longer text is cut.
            const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
            std::copy_n(text.begin(), length, item.pszText);
            item.pszText[length] = L'\0';
        }
        return 0;
    }
    if (header.code == NM_CUSTOMDRAW) {
        auto& draw = reinterpret_cast<NMLVCUSTOMDRAW&>(header);
        // Binds the seven NMCUSTOMDRAW fields by position; `row` is dwItemSpec, which for a list
        // view item is its index.
        const auto& [from, stage, dc, bounds, row, state, row_data] = draw.nmcd;
        // Asks for a notification per row; without this answer the stage below would not arrive.
        if (stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        // The control reads `clrText` back and draws the row's text with it.
        if (stage == CDDS_ITEMPREPAINT && row_color_) draw.clrText = to_colorref(row_color_(static_cast<int>(row)));
        return CDRF_DODEFAULT;
    }
    // Other notifications stay open for the parent's own handler.
    return std::nullopt;
}

}  // namespace varto::ui
