/*
 * Shows a small window with one centred text and holds the owner's input while it is up. open()
 * creates, places and shows it and returns without waiting; the code that opened it must call
 * close() or destroy the object to end it, because the title bar does not.
 */
#include "ui/win32/dialogs/update_check_window.h"

#include "ui/model/update_flow.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/gdi.h"

namespace varto::ui {
namespace {

constexpr DWORD WINDOW_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD WINDOW_EX_STYLE = WS_EX_DLGMODALFRAME;
constexpr Rgb WINDOW_BG = 0xF8FAFC;
constexpr Rgb TEXT_FG = 0x1E293B;
constexpr FontLook FONT_TEXT{"Segoe UI", 9, false};

}  // namespace

UpdateCheckWindow::~UpdateCheckWindow() { close(); }

bool UpdateCheckWindow::open(HWND owner, const std::string& app_version) {
    const unsigned dpi = fonts_.dpi();
    // Made before the window, since on_message() erases the background with it.
    background_ = solid_brush(WINDOW_BG);
    if (!create_window(owner, L"VartoUpdateCheckWindow", CHECKING_TITLE, WINDOW_STYLE, WINDOW_EX_STYLE)) return false;
    const int width = scale_px(CHECKING_WIDTH, dpi);
    const int height = scale_px(CHECKING_HEIGHT, dpi);
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, WINDOW_STYLE, FALSE, WINDOW_EX_STYLE);
    RECT over{};
    Origin at{};
    // Without an owner, or when its rectangle cannot be read, the window keeps the default Origin.
    if (owner && GetWindowRect(owner, &over))
        at = centred_origin(over.left, over.top, over.right - over.left, over.bottom - over.top, width, height);
    SetWindowPos(hwnd(), HWND_TOP, at.x, at.y, outer.right - outer.left, outer.bottom - outer.top, SWP_NOACTIVATE);
    text_.create({.parent = hwnd(), .text = checking_text(app_version), .font = fonts_.get(FONT_TEXT),
                  .foreground = TEXT_FG, .background = WINDOW_BG, .align = Align::Center, .wrap = true});
    // Centred by height: a client height of 100 and a text height of 40 put the text at 30.
    const int text_height = scale_px(40, dpi);
    text_.set_bounds(0, (height - text_height) / 2, width, text_height);
    grab_ = std::make_unique<InputGrab>(owner);
    ShowWindow(hwnd(), SW_SHOW);
    return true;
}

// The grab is released while the window still exists, so that the owner can take activation when
// it is destroyed. A second call finds nothing to do.
void UpdateCheckWindow::close() {
    grab_.reset();
    if (alive()) destroy();
}

std::optional<LRESULT> UpdateCheckWindow::on_message(UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_ERASEBKGND:
            return erase_background(hwnd(), wparam, background_.get());
        case WM_CLOSE:
            // The answer closes it; closing it earlier would only hide that a check runs.
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace varto::ui
