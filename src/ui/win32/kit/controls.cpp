/*
 * Wraps standard Win32 controls and a few self-painted windows as widgets with a common shape. A
 * `create` stores colours and options, makes the window and passes on the font. Windows messages
 * then come back through the `on_...` overrides, where `nullopt` stands for a message not dealt
 * with here and a value is the answer to it. Click, toggle, change and selection callbacks are
 * copied before they are called, since a handler may destroy the control. Text is UTF-8 on the
 * caller's side and UTF-16 towards the controls, converted at the border between them.
 */
#include "ui/win32/kit/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <iterator>

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

namespace {

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// Scales each colour channel to seven eighths on its own, so no channel borrows from its
// neighbour: 0xFF becomes 255 * 7 / 8 = 223, and white 0xFFFFFF turns into 0xDFDFDF.
Rgb darker(Rgb rgb) {
    auto part = [&](int shift) { return ((rgb >> shift) & 0xFF) * 7 / 8; };
    return (part(16) << 16) | (part(8) << 8) | part(0);
}

UINT draw_text_flags(Align align) {
    UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
    switch (align) {
        case Align::Left: return flags | DT_LEFT;
        case Align::Center: return flags | DT_CENTER;
        case Align::Right: return flags | DT_RIGHT;
    }
    // Reached only by a value outside the enumerators; without a horizontal flag the text is drawn
    // left-aligned.
    return flags;
}

// Draws an empty string with an opaque background, which fills the rectangle without creating a
// brush. The background colour stays set on `dc` afterwards.
void fill(HDC dc, const RECT& rect, Rgb rgb) {
    SetBkColor(dc, to_colorref(rgb));
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

// A solid frame is drawn in a dark grey that reads as a line on any light background.
constexpr Rgb SOLID_BORDER = 0x64748B;

void draw_border(HDC dc, RECT rect, ButtonBorder border) {
    switch (border) {
        case ButtonBorder::None: return;
        case ButtonBorder::Solid: {
            Brush frame = solid_brush(SOLID_BORDER);
            FrameRect(dc, &rect, frame.get());
            return;
        }
        case ButtonBorder::Groove: DrawEdge(dc, &rect, EDGE_ETCHED, BF_RECT); return;
        case ButtonBorder::Sunken: DrawEdge(dc, &rect, BDR_SUNKENOUTER, BF_RECT); return;
        case ButtonBorder::Raised: DrawEdge(dc, &rect, BDR_RAISEDOUTER, BF_RECT); return;
    }
}

}  // namespace

// --- Panel ---------------------------------------------------------------------------

bool Panel::create(const CreateArgs& args) {
    background_ = args.background;
    border_ = args.border;
    brush_ = solid_brush(background_);
    // A control parent: Tab goes on into the controls inside.
    return create_window(args.parent, L"VartoPanel", "", CHILD | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, args.id);
}

std::optional<LRESULT> Panel::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND: {
            RECT rect;
            GetClientRect(hwnd(), &rect);
            fill(reinterpret_cast<HDC>(wparam), rect, background_);
            // A nonzero answer tells Windows that the background is done, so it is not erased
            // again with a class brush.
            return 1;
        }
        case WM_PAINT: {
            PaintScope paint(hwnd());
            if (border_) {
                RECT rect;
                GetClientRect(hwnd(), &rect);
                Brush frame = solid_brush(*border_);
                FrameRect(paint.dc(), &rect, frame.get());
            }
            return 0;
        }
        case WM_SIZE:
            // The whole panel is redrawn, not just the newly uncovered strip: otherwise the frame
            // lines of the old size would stay visible inside a panel that grew.
            if (border_) InvalidateRect(hwnd(), nullptr, TRUE);
            if (on_resize) on_resize(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        default:
            return std::nullopt;
    }
}

// --- Label ---------------------------------------------------------------------------

bool Label::create(const CreateArgs& args) {
    // Without `SS_NOPREFIX` an "&" in the text would vanish and underline the next character. The
    // ellipsis style keeps the text on one line, so it is left out when the label is to wrap.
    DWORD style = CHILD | SS_NOPREFIX | (args.wrap ? 0 : SS_ENDELLIPSIS);
    style |= args.align == Align::Center ? SS_CENTER : args.align == Align::Right ? SS_RIGHT : SS_LEFT;
    if (!create_control(args.parent, L"STATIC", args.text, style, args.framed ? WS_EX_STATICEDGE : 0, args.id))
        return false;
    set_colors(args.foreground, args.background);
    if (args.font) set_font(args.font);
    return true;
}

void Label::set_colors(Rgb foreground, Rgb background) {
    foreground_ = foreground;
    background_ = background;
    // The brush has to match `background_`: the brush fills the area around the text, the
    // background colour the cells behind the letters.
    brush_ = solid_brush(background_);
    if (hwnd()) InvalidateRect(hwnd(), nullptr, TRUE);
}

HBRUSH Label::on_ctlcolor(HDC dc) {
    SetTextColor(dc, to_colorref(foreground_));
    SetBkColor(dc, to_colorref(background_));
    // The label keeps ownership of the brush. Windows paints with it after this returns, so it
    // must be a member and not a local.
    return brush_.get();
}

// --- FlatButton ------------------------------------------------------------------------

bool FlatButton::create(const CreateArgs& args) {
    font_ = args.font;
    foreground_ = args.foreground;
    background_ = args.background;
    // Without a pressed colour of its own the button darkens its normal background, so a press
    // shows even when the caller gave just one colour.
    pressed_ = args.pressed_background.value_or(darker(args.background));
    pressed_foreground_ = args.pressed_foreground.value_or(args.foreground);
    border_ = args.border;
    align_ = args.align;
    padding_ = args.padding;
    if (!create_control(args.parent, L"BUTTON", args.text, CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, args.id))
        return false;
    // Kept on the control too, so WM_GETFONT tells what is drawn.
    if (font_) set_font(font_);
    return true;
}

// Stores the font for `on_draw_item` and mirrors it on the control for `WM_GETFONT`. The font is
// not owned here, so the caller has to keep it alive while the button uses it.
void FlatButton::set_button_font(HFONT font) {
    font_ = font;
    if (hwnd()) SendMessageW(hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (hwnd()) InvalidateRect(hwnd(), nullptr, TRUE);
}

void FlatButton::set_colors(Rgb foreground, Rgb background, Rgb pressed_foreground, Rgb pressed_background,
                            ButtonBorder border) {
    foreground_ = foreground;
    background_ = background;
    pressed_foreground_ = pressed_foreground;
    pressed_ = pressed_background;
    border_ = border;
    if (hwnd()) InvalidateRect(hwnd(), nullptr, TRUE);
}

std::optional<LRESULT> FlatButton::on_command(WORD code) {
    if (code != BN_CLICKED) return std::nullopt;
    // The handler may destroy this button (e.g. a view switch), so copy it first.
    if (auto click = on_click) click();
    return 0;
}

// Draws the whole button, since an owner-drawn one gets nothing from Windows. The order matters:
// the fill covers everything, then come the border, the text and the focus rectangle on top.
bool FlatButton::on_draw_item(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT rect = item.rcItem;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    fill(dc, rect, pressed ? pressed_ : background_);
    draw_border(dc, rect, border_);
    SelectObjectScope select(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    // The disabled colour wins over the pressed and normal ones, while the background still
    // follows the pressed state.
    if (item.itemState & ODS_DISABLED) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    } else {
        SetTextColor(dc, to_colorref(pressed ? pressed_foreground_ : foreground_));
    }
    RECT text_rect = rect;
    // The padding counts only on the side the text is aligned to; centred text ignores it.
    if (align_ == Align::Left) text_rect.left += padding_;
    if (align_ == Align::Right) text_rect.right -= padding_;
    // The caption is read from the window on each draw, so a changed window text needs no copy
    // kept in step here.
    const std::wstring label = window_text(item.hwndItem);
    DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text_rect, draw_text_flags(align_));
    // `ODS_NOFOCUSRECT` is set while Windows hides keyboard cues, for example when the user has
    // worked only with the mouse.
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
        RECT focus = rect;
        InflateRect(&focus, -2, -2);
        DrawFocusRect(dc, &focus);
    }
    return true;
}

std::optional<LRESULT> FlatButton::on_message(UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_SETCURSOR && LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        // TRUE ends the cursor handling here; passed on, the message would let the default
        // handling put the class cursor back.
        return TRUE;
    }
    return std::nullopt;
}

// --- GroupBox --------------------------------------------------------------------------

bool GroupBox::create(const CreateArgs& args) {
    title_ = args.title;
    font_ = args.title_font;
    background_ = args.background;
    outside_ = args.outside;
    return create_window(args.parent, L"VartoGroupBox", args.title, CHILD | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
                         args.id);
}

// Measures with the title font on every call, so the result needs the window to exist. Painting
// and `inner_rect` both build on it and so agree on where the title ends.
int GroupBox::title_height() const {
    WindowDc dc(hwnd());
    SelectObjectScope select(dc.get(), font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    return metrics.tmHeight;
}

// The area for child controls, in client coordinates. With a title 16 pixels high the sides and
// the bottom lose 16 / 2 + 2 = 10 pixels and the top 16 + 4 = 20. Without a window the rectangle
// is empty.
RECT GroupBox::inner_rect() const {
    RECT rect{};
    if (!hwnd()) return rect;
    GetClientRect(hwnd(), &rect);
    const int pad = title_height() / 2 + 2;
    rect.left += pad;
    rect.right -= pad;
    rect.top += title_height() + 4;
    rect.bottom -= pad;
    return rect;
}

std::optional<LRESULT> GroupBox::on_message(UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wparam);
            RECT rect;
            GetClientRect(hwnd(), &rect);
            // The groove runs through the middle of the title, so the strip above it takes the
            // colour of the surroundings and the rest the box's own. At a height of 16 the change
            // falls at pixel 8, where `WM_PAINT` starts the frame.
            const int half = title_height() / 2;
            RECT top = rect;
            top.bottom = half;
            fill(dc, top, outside_);
            RECT body = rect;
            body.top = half;
            fill(dc, body, background_);
            return 1;
        }
        case WM_PAINT: {
            PaintScope paint(hwnd());
            HDC dc = paint.dc();
            RECT rect;
            GetClientRect(hwnd(), &rect);
            const int height = title_height();
            RECT frame = rect;
            frame.top = height / 2;
            DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT);  // the one-pixel groove
            SelectObjectScope select(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
            const std::wstring title = wide(title_);
            SIZE extent{};
            GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &extent);
            // Starts 8 pixels in and is 8 wider than the text, which is centred and so gets about
            // 4 pixels on each side. A title 50 pixels wide takes 8 to 66.
            RECT title_rect{8, 0, 8 + extent.cx + 8, height};
            // Wipes the groove behind the title. The fill begins at the groove's height and not at
            // 0, so the strip above keeps the outside colour. It must come after `DrawEdge` and
            // before the text.
            fill(dc, RECT{title_rect.left, height / 2, title_rect.right, height}, background_);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, to_colorref(COLOR_TEXT_MAIN));
            DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &title_rect,
                      DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
            return 0;
        }
        default:
            return std::nullopt;
    }
}

// --- CheckBox and RadioButton --------------------------------------------------------------

bool CheckBox::create_button(const CreateArgs& args, DWORD kind_style) {
    foreground_ = args.foreground;
    background_ = args.background;
    brush_ = solid_brush(background_);
    if (!create_control(args.parent, L"BUTTON", args.text, CHILD | WS_TABSTOP | kind_style, 0, args.id)) return false;
    if (args.font) set_font(args.font);
    set_checked(args.checked);
    return true;
}

bool CheckBox::create(const CreateArgs& args) { return create_button(args, BS_AUTOCHECKBOX); }

bool CheckBox::checked() const {
    // The control itself holds the state and no copy is kept here; without a window the box counts
    // as unchecked.
    return hwnd() && SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::set_checked(bool checked) {
    // `BM_SETCHECK` sends no `BN_CLICKED`, so a box set from code does not call `on_toggle`.
    if (hwnd()) SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

std::optional<LRESULT> CheckBox::on_command(WORD code) {
    if (code != BN_CLICKED) return std::nullopt;
    // The automatic button styles flip the box before they send `BN_CLICKED`, so `checked()`
    // already gives the new state.
    if (auto toggle = on_toggle) toggle(checked());
    return 0;
}

HBRUSH CheckBox::on_ctlcolor(HDC dc) {
    SetTextColor(dc, to_colorref(foreground_));
    SetBkColor(dc, to_colorref(background_));
    return brush_.get();
}

bool RadioButton::create(const RadioArgs& args) {
    // `WS_GROUP` marks the first button of a group. Windows unchecks the others up to the next
    // control with that style, so a second group without it would merge with the first. Buttons
    // cleared this way get no click and do not call `on_toggle`.
    return create_button(args.base, BS_AUTORADIOBUTTON | (args.starts_group ? WS_GROUP : 0));
}

// --- Entry ---------------------------------------------------------------------------------

bool Entry::create(const CreateArgs& args) {
    // The check covers typed characters and pastes, as `on_message` sees them; the text given at
    // creation is not put to it.
    validate_ = args.validate;
    DWORD style = CHILD | WS_TABSTOP | ES_AUTOHSCROLL | (args.masked ? ES_PASSWORD : 0);
    style |= args.align == Align::Center ? ES_CENTER : args.align == Align::Right ? ES_RIGHT : ES_LEFT;
    style |= args.framed ? 0 : WS_BORDER;
    if (!create_control(args.parent, L"EDIT", args.text, style, args.framed ? WS_EX_CLIENTEDGE : 0, args.id))
        return false;
    if (args.font) set_font(args.font);
    return true;
}

// Builds the text as it would be after the edit and lets `validate_` judge that whole, not just
// the new characters. In "123" with the "2" selected, typing "9" proposes "193"; a backspace with
// the caret behind the "2" proposes "13".
bool Entry::accepts_replacement(const std::wstring& inserted) const {
    if (!validate_) return true;
    DWORD start = 0, end = 0;
    SendMessageW(hwnd(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    std::wstring proposed = window_text(hwnd());
    // Both ends are held inside the text before it is changed. `start` goes first, because `clamp`
    // needs its lower bound to be no greater than its upper one.
    start = std::min<DWORD>(start, static_cast<DWORD>(proposed.size()));
    end = std::clamp<DWORD>(end, start, static_cast<DWORD>(proposed.size()));
    if (inserted == L"\b") {
        if (start == end && start > 0) --start;  // backspace removes the character before the caret
        proposed.erase(start, end - start);
    } else {
        proposed.replace(start, end - start, inserted);
    }
    return validate_(narrow(proposed));
}

std::optional<LRESULT> Entry::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_GETDLGCODE && on_return) {
        // Return stays with the entry that has a handler of its own.
        const auto* msg = reinterpret_cast<const MSG*>(lparam);
        // `lparam` is null when Windows asks in general and not about one key. Claiming Return
        // here keeps the dialog handling from giving it to the default button, so it arrives below
        // as a `WM_CHAR`.
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
            return DefSubclassProc(hwnd(), message, wparam, lparam) | DLGC_WANTMESSAGE;
        return std::nullopt;
    }
    if (message == WM_CHAR) {
        const wchar_t ch = static_cast<wchar_t>(wparam);
        if (ch == L'\r' && on_return) {
            // The handler may close the window this entry lives in.
            auto handler = on_return;
            handler();
            // Nothing of this entry is touched after the handler, and the answer 0 keeps the edit
            // control from seeing the Return.
            return 0;
        }
        // Ctrl+C, for one, arrives as character 3. Backspace is below 0x20 as well but changes the
        // text, so it goes on to the check.
        if (ch < 0x20 && ch != L'\b') return std::nullopt;  // Ctrl shortcuts pass through
        if (!accepts_replacement(std::wstring(1, ch))) return 0;
    } else if (message == WM_PASTE && validate_) {
        std::wstring pasted;
        if (OpenClipboard(hwnd())) {
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
                    pasted = text;
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
        }
        // A paste is taken or refused as a whole; a refused one leaves the text and the selection
        // as they were.
        if (!accepts_replacement(pasted)) return 0;
    }
    return std::nullopt;
}

std::optional<LRESULT> Entry::on_command(WORD code) {
    if (code != EN_CHANGE) return std::nullopt;
    if (auto change = on_change) change(text());
    return 0;
}

// --- Table ---------------------------------------------------------------------------------

bool Table::create(const CreateArgs& args) {
    if (!create_control(args.parent, WC_LISTVIEWW, "",
                        CHILD | WS_TABSTOP | LVS_REPORT | (args.multi_select ? 0 : LVS_SINGLESEL) | LVS_SHOWSELALWAYS,
                        WS_EX_CLIENTEDGE, args.id))
        return false;
    ListView_SetExtendedListViewStyle(hwnd(), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    if (args.font) set_font(args.font);
    for (std::size_t i = 0; i < args.columns.size(); ++i) {
        std::wstring title = wide(args.columns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // The control copies the title during the insert, so the local string need only live that
        // long.
        column.pszText = title.data();
        column.cx = args.columns[i].width;
        // The first column of a list view is always left-aligned by the control.
        column.fmt = args.columns[i].align == Align::Center ? LVCFMT_CENTER
                     : args.columns[i].align == Align::Right ? LVCFMT_RIGHT
                                                             : LVCFMT_LEFT;
        ListView_InsertColumn(hwnd(), static_cast<int>(i), &column);
    }
    return true;
}

void Table::clear() {
    if (hwnd()) ListView_DeleteAllItems(hwnd());
}

// Adds the row at the end. The first cell creates the item and the others are set as its subitems,
// so cells beyond the table's columns have nowhere to show. An empty `cells` adds nothing.
void Table::add_row(const std::vector<std::string>& cells) {
    if (!hwnd() || cells.empty()) return;
    std::wstring first = wide(cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row_count();
    item.pszText = first.data();
    const int row = ListView_InsertItem(hwnd(), &item);
    if (row < 0) return;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        std::wstring text = wide(cells[i]);
        ListView_SetItemText(hwnd(), row, static_cast<int>(i), text.data());
    }
}

// Swaps all rows while trying to keep the reader's place. The top row is read before the delete,
// which would reset it, and drawing is off until the end so that the steps don't flicker. A
// `selected` outside the new rows is ignored.
void Table::replace_rows(const std::vector<std::vector<std::string>>& rows, std::optional<int> selected) {
    if (!hwnd()) return;
    const int top = ListView_GetTopIndex(hwnd());
    SendMessageW(hwnd(), WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(hwnd());
    for (const auto& cells : rows) add_row(cells);
    if (selected && *selected >= 0 && *selected < row_count()) {
        ListView_SetItemState(hwnd(), *selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    // Back to the rows that were at the top, as far as there are rows for it.
    const int wanted_top = std::min(top, std::max(0, row_count() - ListView_GetCountPerPage(hwnd())));
    RECT item{};
    if (wanted_top > 0 && ListView_GetItemRect(hwnd(), 0, &item, LVIR_BOUNDS)) {
        // In report view the scroll distance is in pixels, hence the row height: 20 rows of 18
        // pixels make 360.
        ListView_Scroll(hwnd(), 0, wanted_top * (item.bottom - item.top));
    }
    SendMessageW(hwnd(), WM_SETREDRAW, TRUE, 0);
    RedrawWindow(hwnd(), nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

int Table::row_count() const { return hwnd() ? ListView_GetItemCount(hwnd()) : 0; }

int Table::column_count() const {
    if (!hwnd()) return 0;
    const HWND header = ListView_GetHeader(hwnd());
    return header ? Header_GetItemCount(header) : 0;
}

void Table::select_row(int row) {
    if (!hwnd() || row < 0 || row >= row_count()) return;
    // Index -1 addresses all items. Clearing them first matters in a multi-select table, where the
    // new row would otherwise join the old selection.
    ListView_SetItemState(hwnd(), -1, 0, LVIS_SELECTED);
    ListView_SetItemState(hwnd(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

std::vector<std::string> Table::row_cells(int row) const {
    std::vector<std::string> cells;
    const int columns = column_count();
    for (int column = 0; column < columns; ++column) cells.push_back(cell(row, column));
    return cells;
}

std::optional<int> Table::selected_row() const {
    if (!hwnd()) return std::nullopt;
    // Searching from -1 starts at the first row, so with several rows selected this gives the
    // topmost.
    const int row = ListView_GetNextItem(hwnd(), -1, LVNI_SELECTED);
    return row >= 0 ? std::optional<int>(row) : std::nullopt;
}

std::vector<int> Table::selected_rows() const {
    std::vector<int> rows;
    if (!hwnd()) return rows;
    // Each search starts after the row just found, so the result is in ascending order and ends at
    // the first -1.
    for (int row = ListView_GetNextItem(hwnd(), -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(hwnd(), row, LVNI_SELECTED))
        rows.push_back(row);
    return rows;
}

std::string Table::cell(int row, int column) const {
    if (!hwnd()) return {};
    // The buffer bounds the result: a cell longer than 1023 UTF-16 units comes back cut.
    wchar_t buffer[1024] = {};
    ListView_GetItemText(hwnd(), row, column, buffer, static_cast<int>(std::size(buffer)));
    return narrow(buffer);
}

std::optional<LRESULT> Table::on_notify(NMHDR& header) {
    if (header.code == LVN_COLUMNCLICK) {
        if (auto click = on_column_click) click(reinterpret_cast<NMLISTVIEW&>(header).iSubItem);
        return 0;
    }
    if (header.code != LVN_ITEMCHANGED) return std::nullopt;
    auto& change = reinterpret_cast<NMLISTVIEW&>(header);
    // Focus changes and deselections arrive under the same code. Only the step from unselected to
    // selected is reported, so moving from one row to another gives one call, with the new row.
    // Rows selected from code pass through here as well.
    if ((change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED)) {
        if (auto select = on_select) select(change.iItem);
    }
    return 0;
}

// --- TextArea ------------------------------------------------------------------------------

namespace {

// The edit control breaks lines only at "\r\n".
std::wstring with_crlf(std::string_view text) {
    std::wstring in = wide(text), out;
    out.reserve(in.size() + in.size() / 16);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Adds a "\r" only where one is missing, so mixed input comes out even: "a\nb\r\nc"
        // becomes "a\r\nb\r\nc". The test for `i == 0` keeps a leading "\n" from reading before
        // the string.
        if (in[i] == L'\n' && (i == 0 || in[i - 1] != L'\r')) out += L'\r';
        out += in[i];
    }
    return out;
}

}  // namespace

bool TextArea::create(const CreateArgs& args) {
    foreground_ = args.foreground;
    background_ = args.background;
    brush_ = solid_brush(background_);
    DWORD style = CHILD | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL;
    if (args.read_only) style |= ES_READONLY;
    if (args.scroll_bar) style |= WS_VSCROLL;
    // Without these two styles a multi-line edit wraps at its width, so leaving them out is what
    // turns wrapping on.
    if (!args.wrap) style |= ES_AUTOHSCROLL | WS_HSCROLL;
    if (args.framed) style |= WS_BORDER;
    if (!create_control(args.parent, L"EDIT", "", style, 0, args.id)) return false;
    if (args.font) set_font(args.font);
    // The default limit (32K characters) would cut a long log.
    SendMessageW(hwnd(), EM_SETLIMITTEXT, 0, 0);
    set_text_lines(args.text);
    return true;
}

void TextArea::set_text_lines(std::string_view text) {
    if (hwnd()) SetWindowTextW(hwnd(), with_crlf(text).c_str());
}

// Equal start and end set a caret without a selection, so the replace that follows is a pure
// insert. `position` counts characters of the control's text, where a line break takes two. It
// works on a read-only area too, as that style stops just the user, and FALSE keeps the insert out
// of undo.
void TextArea::insert_at(int position, std::string_view text) {
    if (!hwnd()) return;
    const std::wstring converted = with_crlf(text);
    SendMessageW(hwnd(), EM_SETSEL, position, position);
    SendMessageW(hwnd(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(converted.c_str()));
}

void TextArea::insert_at_top(std::string_view text) {
    insert_at(0, text);
    // Puts the caret back before the new text; the insert left it behind.
    if (hwnd()) SendMessageW(hwnd(), EM_SETSEL, 0, 0);
}

void TextArea::append(std::string_view text) {
    if (!hwnd()) return;
    insert_at(GetWindowTextLengthW(hwnd()), text);
}

void TextArea::scroll_to_end() {
    if (!hwnd()) return;
    const int end = GetWindowTextLengthW(hwnd());
    SendMessageW(hwnd(), EM_SETSEL, end, end);
    SendMessageW(hwnd(), EM_SCROLLCARET, 0, 0);
}

int TextArea::line_count() const {
    return hwnd() ? static_cast<int>(SendMessageW(hwnd(), EM_GETLINECOUNT, 0, 0)) : 0;
}

int TextArea::first_visible_line() const {
    return hwnd() ? static_cast<int>(SendMessageW(hwnd(), EM_GETFIRSTVISIBLELINE, 0, 0)) : 0;
}

void TextArea::scroll_to_line(int line) {
    if (!hwnd()) return;
    SendMessageW(hwnd(), EM_LINESCROLL, 0, line - first_visible_line());
}

void TextArea::remove_lines_from(int first) {
    // A negative line is turned away here because `EM_LINEINDEX` takes -1 to mean the line with
    // the caret.
    if (!hwnd() || first < 0) return;
    const LRESULT start = SendMessageW(hwnd(), EM_LINEINDEX, first, 0);
    // The control answers -1 for a line beyond the last one, and then there is nothing to remove.
    if (start < 0) return;
    // Without the selection moving into view: the caller puts the reader back.
    SendMessageW(hwnd(), EM_SETSEL, start, GetWindowTextLengthW(hwnd()));
    SendMessageW(hwnd(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
}

std::optional<LRESULT> TextArea::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_GETDLGCODE) return std::nullopt;
    // A multi-line edit asks for every key, and Tab would never leave it: Tab and Esc
    // go to the window, and so does Return unless the text takes new lines.
    LRESULT code = DefSubclassProc(hwnd(), message, wparam, lparam);
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (msg && msg->message == WM_KEYDOWN) {
        const bool keeps_return = (GetWindowLongPtrW(hwnd(), GWL_STYLE) & ES_WANTRETURN) != 0;
        // Only the claim on all keys is dropped, and only for these keys; the control's other
        // answers, such as wanting arrows and characters, stay.
        if (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE || (msg->wParam == VK_RETURN && !keeps_return))
            code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
    }
    return code;
}

HBRUSH TextArea::on_ctlcolor(HDC dc) {
    SetTextColor(dc, to_colorref(foreground_));
    SetBkColor(dc, to_colorref(background_));
    return brush_.get();
}

// --- ImageView -------------------------------------------------------------------------------

bool ImageView::create(const CreateArgs& args) {
    background_ = args.background;
    if (args.image) {
        // The bitmap is made once, with the background as it is now; painting then just copies it.
        bitmap_ = bitmap_over(*args.image, background_);
        width_ = args.image->width;
        height_ = args.image->height;
    }
    return create_window(args.parent, L"VartoImage", "", CHILD, 0, args.id);
}

std::optional<LRESULT> ImageView::on_message(UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_ERASEBKGND) {
        RECT rect;
        GetClientRect(hwnd(), &rect);
        fill(reinterpret_cast<HDC>(wparam), rect, background_);
        return 1;
    }
    if (message == WM_PAINT) {
        PaintScope paint(hwnd());
        if (bitmap_) {
            MemoryDc memory(CreateCompatibleDC(paint.dc()));
            // Declared after `memory`, so it is destroyed first and the bitmap is no longer
            // selected when the memory context goes away.
            SelectObjectScope select(memory.get(), bitmap_.get());
            // Copies pixel for pixel from the top left corner: the image is neither scaled nor
            // centred, and a larger window shows the background around it.
            BitBlt(paint.dc(), 0, 0, width_, height_, memory.get(), 0, 0, SRCCOPY);
        }
        return 0;
    }
    return std::nullopt;
}

}  // namespace varto::ui
