/*
 * Turns three key presses into dialog behaviour before a message loop dispatches them. A message
 * has to pass the tests on type, key, owning window and modifiers before the control it is
 * addressed to is asked whether it wants the key. Only then does the key become a focus move, a
 * cancel command or a button click. A false result leaves the message to the caller's normal
 * dispatch.
 */
#include "ui/win32/kit/dialog_keys.h"

#include "ui/win32/kit/widget.h"

namespace varto::ui {
namespace {

bool is_push_button(HWND hwnd, LRESULT dialog_code) {
    if (!(dialog_code & DLGC_BUTTON) || (dialog_code & DLGC_RADIOBUTTON)) return false;
    // The button type is a number, not a set of flags, so it is masked out and compared whole:
    // BS_AUTOCHECKBOX is 3 and would pass a bit test for BS_DEFPUSHBUTTON, which is 1.
    const LONG_PTR type = GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW || type == BS_USERBUTTON;
}

bool pressable(HWND button) { return button && IsWindowVisible(button) && IsWindowEnabled(button); }

// The button Enter presses in `root`: the focused push button, else the default one.
HWND button_for_enter(HWND root, const Widget& window) {
    const HWND focus = GetFocus();
    if (focus && IsChild(root, focus) && is_push_button(focus, SendMessageW(focus, WM_GETDLGCODE, 0, 0)))
        return focus;
    return window.default_button();
}

// The high bit of GetKeyState means the key is down. Shift is left out so that Shift+Tab still
// gets through.
bool modifier_down() { return (GetKeyState(VK_CONTROL) & 0x8000) || (GetKeyState(VK_MENU) & 0x8000); }

}  // namespace

bool route_dialog_keys(MSG& msg) {
    if (msg.message != WM_KEYDOWN || !msg.hwnd) return false;
    const WPARAM key = msg.wParam;
    if (key != VK_TAB && key != VK_RETURN && key != VK_ESCAPE) return false;
    const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    const Widget* window = Widget::from_hwnd(root);
    if (!window || modifier_down()) return false;
    // Passing the key and the message lets the control answer for this very key press.
    const LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(&msg));
    if (code & DLGC_WANTMESSAGE) return false;
    switch (key) {
        case VK_TAB:
            // IsDialogMessageW dispatches what it processes, so its true result must reach the
            // loop.
            return !(code & DLGC_WANTTAB) && IsDialogMessageW(root, &msg);
        case VK_ESCAPE:
            // The zero notification code and zero lparam are what is_escape_command tests for.
            SendMessageW(root, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
            return true;
        default: {
            const HWND button = button_for_enter(root, *window);
            if (!pressable(button)) return false;
            SendMessageW(button, BM_CLICK, 0, 0);
            return true;
        }
    }
}

}  // namespace varto::ui
