/*
 * Builds a fixed-size popup, shows it and blocks in a nested message loop until an answer is
 * recorded. create_frame must succeed before run_at, which otherwise returns false at once.
 * Message handlers only record the answer through finish; the loop notices it, and run_at then
 * takes the window down.
 */
#include "ui/win32/kit/modal_window.h"

#include "ui/model/pin_lock.h"
#include "ui/win32/kit/dialog_keys.h"
#include "ui/win32/kit/modal_loop.h"

namespace varto::ui {
namespace {

constexpr DWORD MODAL_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD MODAL_EX_STYLE = WS_EX_DLGMODALFRAME;

}  // namespace

bool ModalWindow::create_frame(const Frame& frame, unsigned dpi) {
    frame_ = frame;
    dpi_ = dpi;
    background_ = solid_brush(frame.background);
    const DWORD ex_style = MODAL_EX_STYLE | (frame.topmost ? WS_EX_TOPMOST : 0);
    if (!create_window(frame.owner, L"VartoModalWindow", frame.title, MODAL_STYLE, ex_style)) return false;
    // The window is created with no size. The wanted client area is grown by caption and frame
    // here, and since the adjusted left and top can be negative, the size is taken as a
    // difference.
    const SIZE client = client_size();
    RECT outer{0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&outer, MODAL_STYLE, FALSE, ex_style);
    SetWindowPos(hwnd(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

POINT ModalWindow::centred_position(HWND owner) const {
    // Stays empty without an owner or when its rectangle cannot be read.
    std::optional<WindowBox> over;
    RECT rect{};
    if (owner && GetWindowRect(owner, &rect))
        over = WindowBox{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                         IsWindowVisible(owner) != FALSE, IsIconic(owner) != FALSE};
    const SIZE size = client_size();
    const Point at = pin_dialog_position(over, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), size.cx,
                                         size.cy);
    return {at.x, at.y};
}

bool ModalWindow::run_at(POINT position) {
    if (!hwnd()) return false;
    {
        // The inner block ends the grab, and so enables the owner, before destroy() runs.
        InputGrab grab(frame_.grab_input ? frame_.owner : nullptr);
        SetWindowPos(hwnd(), frame_.topmost ? HWND_TOPMOST : HWND_TOP, position.x, position.y, 0, 0,
                     SWP_NOSIZE | SWP_SHOWWINDOW);
        SetForegroundWindow(hwnd());
        SetFocus(initial_focus());
        // The second condition ends the wait if the window is destroyed from elsewhere, for then
        // no answer can come.
        run_modal_loop([this] { return done_ || !hwnd(); });
    }
    // Destroyed after the owner is enabled again, so the activation goes back to the
    // owner rather than to another program's window.
    destroy();
    // A quit request or a lost window leaves `done_` false and so counts as a refusal.
    return done_ && result_;
}

void ModalWindow::finish(bool result) {
    // The first answer stands; a close that arrives after it cannot overturn it.
    if (done_) return;
    result_ = result;
    done_ = true;
}

std::optional<LRESULT> ModalWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (is_escape_command(message, wparam, lparam)) {
        finish(false);
        return 0;
    }
    switch (message) {
        case WM_ERASEBKGND:
            return erase_background(hwnd(), wparam, background_.get());
        // Handled here because the default would destroy the window at once, while the owner is
        // still disabled.
        case WM_CLOSE:
            finish(false);
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace varto::ui
