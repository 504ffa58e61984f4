/*
 * Draws a button entirely from a stored look, label and optional bitmap, and reports clicks and
 * pointer changes through callbacks. Pointer messages update the hover state and call on_hover; a
 * handler that answers with set_look invalidates the control, and the next on_draw_item shows the
 * new look.
 */
#include "ui/win32/kit/hover_button.h"

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

bool HoverButton::create(const CreateArgs& args) {
    look_ = args.look;
    if (args.image) {
        // The picture is blended with the background here, so drawing needs only a plain copy.
        image_ = bitmap_over(*args.image, look_.background);
        image_width_ = args.image->width;
        image_height_ = args.image->height;
    }
    label_ = wide(args.text);
    // The window text may differ from what is drawn, because on_draw_item uses label_ and not the
    // control's text.
    const std::string& name = args.name.empty() ? args.text : args.name;
    if (!create_control(args.parent, L"BUTTON", name, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, args.id))
        return false;
    // Kept on the control too, so WM_GETFONT tells what is drawn.
    if (look_.font) set_font(look_.font);
    return true;
}

void HoverButton::set_look(const Look& look) {
    look_ = look;
    if (!hwnd()) return;
    // FALSE suppresses a redraw for the font alone; the invalidation below covers the whole
    // change.
    if (look_.font) SendMessageW(hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(look_.font), FALSE);
    InvalidateRect(hwnd(), nullptr, TRUE);
}

std::optional<LRESULT> HoverButton::on_command(WORD code) {
    if (code != BN_CLICKED) return std::nullopt;
    // The handler may run a nested dialog or restyle this button: copy it first.
    if (auto click = on_click) click();
    return 0;
}

bool HoverButton::on_draw_item(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT rect = item.rcItem;
    Brush background = solid_brush(look_.background);
    FillRect(dc, &rect, background.get());
    if (look_.frame) {
        Brush frame = solid_brush(*look_.frame);
        FrameRect(dc, &rect, frame.get());
    }
    if (image_) {
        MemoryDc memory(CreateCompatibleDC(dc));
        // Declared after the memory DC, so the bitmap is deselected before that DC is deleted.
        SelectObjectScope select(memory.get(), image_.get());
        // Centres the image: 16 pixels in a button 40 wide start at (40 - 16) / 2 = 12.
        BitBlt(dc, (rect.right - rect.left - image_width_) / 2, (rect.bottom - rect.top - image_height_) / 2,
               image_width_, image_height_, memory.get(), 0, 0, SRCCOPY);
    } else {
        SelectObjectScope select(dc, look_.font ? static_cast<HGDIOBJ>(look_.font) : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, to_colorref(look_.foreground));
        RECT text_rect = rect;
        DrawTextW(dc, label_.c_str(), static_cast<int>(label_.size()), &text_rect,
                  DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    }
    // Where the keyboard is, once the keyboard is in use.
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
        RECT focus = rect;
        // One pixel inwards, so the focus rectangle does not cover the frame.
        InflateRect(&focus, -1, -1);
        DrawFocusRect(dc, &focus);
    }
    return true;
}

std::optional<LRESULT> HoverButton::on_message(UINT message, WPARAM, LPARAM lparam) {
    switch (message) {
        case WM_SETCURSOR:
            if (LOWORD(lparam) != HTCLIENT) return std::nullopt;
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            // TRUE stops further processing, which would set the cursor again.
            return TRUE;
        case WM_MOUSEMOVE:
            if (!hovered_) {
                // A leave request is used up by one WM_MOUSELEAVE, so it is renewed on each entry;
                // hovered_ keeps further moves from repeating it.
                TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd(), 0};
                TrackMouseEvent(&track);
                // Set before the callback, so a handler that reads hovered() sees the new state.
                hovered_ = true;
                if (auto hover = on_hover) hover(true);
            }
            return std::nullopt;
        case WM_MOUSELEAVE:
            hovered_ = false;
            if (auto hover = on_hover) hover(false);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace varto::ui
