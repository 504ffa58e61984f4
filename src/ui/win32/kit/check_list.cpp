/*
 * Shows rows with a check box, a label and a detail text in a two-column report list view, and
 * tells the owner when the user flips a box. `create` sets up the control and its columns, and
 * `replace_rows` needs both to exist before it fills them. The caller's key travels in the item's
 * `lParam` and comes back through `key`. List view change notifications arrive for the class's own
 * changes too, so `quiet_` is raised around those and `on_notify` drops what arrives meanwhile.
 */
#include "ui/win32/kit/check_list.h"

#include <commctrl.h>

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {
namespace {

constexpr DWORD STYLE = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER |
                        LVS_SINGLESEL | LVS_SHOWSELALWAYS;
constexpr int UNCHECKED_IMAGE = 1;
constexpr int CHECKED_IMAGE = 2;

// The image index sits in bits 12 to 15 of the item state: 0x2000 gives 2, a checked box, and
// 0x1000 gives 1, an unchecked one.
int state_image(UINT state) { return static_cast<int>((state & LVIS_STATEIMAGEMASK) >> 12); }

// Restores the flag on every way out.
class QuietScope {
public:
    // When scopes nest, `before_` is already true in the inner one, so its end leaves the flag
    // raised for the outer one.
    explicit QuietScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~QuietScope() { flag_ = before_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

bool CheckList::create(const CreateArgs& args) {
    font_ = args.font;
    detail_font_ = args.detail_font ? args.detail_font : args.font;
    foreground_ = args.foreground;
    detail_foreground_ = args.detail_foreground;
    background_ = args.background;
    if (!create_control(args.parent, WC_LISTVIEWW, "", STYLE, 0, args.id)) return false;
    ListView_SetExtendedListViewStyle(hwnd(), LVS_EX_CHECKBOXES | LVS_EX_DOUBLEBUFFER);
    ListView_SetBkColor(hwnd(), to_colorref(background_));
    ListView_SetTextBkColor(hwnd(), to_colorref(background_));
    if (font_) set_font(font_);
    // The columns have no titles, and their width of 100 only holds until `fit_columns` measures
    // real rows.
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW info{};
        info.mask = LVCF_WIDTH | LVCF_FMT;
        info.fmt = LVCFMT_LEFT;
        info.cx = 100;
        ListView_InsertColumn(hwnd(), column, &info);
    }
    return true;
}

void CheckList::replace_rows(const std::vector<Row>& rows) {
    if (!hwnd()) return;
    QuietScope quiet(quiet_);
    SendMessageW(hwnd(), WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(hwnd());
    ListView_SetItemCount(hwnd(), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::wstring label = wide(rows[i].label);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = label.data();
        item.lParam = static_cast<LPARAM>(rows[i].key);
        const int row = ListView_InsertItem(hwnd(), &item);
        // A failed insert leaves the list one short, so later rows land below their `i`; the
        // detail and the check therefore use the returned `row`.
        if (row < 0) continue;
        std::wstring detail = wide(rows[i].detail);
        ListView_SetItemText(hwnd(), row, 1, detail.data());
        ListView_SetCheckState(hwnd(), row, rows[i].checked ? TRUE : FALSE);
    }
    fit_columns();
    SendMessageW(hwnd(), WM_SETREDRAW, TRUE, 0);
    RedrawWindow(hwnd(), nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// Works from the texts now in the list, so it has to run after the rows are filled in.
void CheckList::fit_columns() {
    ListView_SetColumnWidth(hwnd(), 0, LVSCW_AUTOSIZE);
    ListView_SetColumnWidth(hwnd(), 1, LVSCW_AUTOSIZE);
}

int CheckList::row_count() const { return hwnd() ? ListView_GetItemCount(hwnd()) : 0; }

// Returns 0 when the row can't be read, which looks the same as a row whose key is 0.
std::size_t CheckList::key(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!hwnd() || !ListView_GetItem(hwnd(), &item)) return 0;
    return static_cast<std::size_t>(item.lParam);
}

bool CheckList::checked(int row) const { return hwnd() && ListView_GetCheckState(hwnd(), row) != FALSE; }

void CheckList::set_checked(int row, bool checked) {
    if (!hwnd()) return;
    QuietScope quiet(quiet_);
    ListView_SetCheckState(hwnd(), row, checked ? TRUE : FALSE);
}

LRESULT CheckList::custom_draw(NMLVCUSTOMDRAW& draw) const {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            // Font and colours are set for both columns, because the device context carries over
            // what the previous cell selected.
            const bool detail = draw.iSubItem == 1;
            SelectObject(draw.nmcd.hdc, detail ? detail_font_ : font_);
            draw.clrText = to_colorref(detail ? detail_foreground_ : foreground_);
            draw.clrTextBk = to_colorref(background_);
            return CDRF_NEWFONT;
        }
        default: return CDRF_DODEFAULT;
    }
}

std::optional<LRESULT> CheckList::on_notify(NMHDR& header) {
    if (header.code == NM_CUSTOMDRAW) return custom_draw(reinterpret_cast<NMLVCUSTOMDRAW&>(header));
    if (header.code != LVN_ITEMCHANGED) return std::nullopt;
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    if (quiet_ || !(change.uChanged & LVIF_STATE) || change.iItem < 0) return 0;
    const int before = state_image(change.uOldState);
    const int after = state_image(change.uNewState);
    // A row being inserted gets its first box without the user.
    if (before == 0 || before == after || (after != UNCHECKED_IMAGE && after != CHECKED_IMAGE)) return 0;
    // The key is looked up before the handler runs, so the handler is free to replace the rows.
    if (auto toggle = on_toggle) toggle(key(change.iItem), after == CHECKED_IMAGE);
    return 0;
}

}  // namespace varto::ui
