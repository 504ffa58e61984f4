/*
 * Ties window handles to Widget objects and routes messages to their virtual handlers. System
 * controls are created first and then subclassed, while the program's own windows use window_proc
 * from the start. Both kinds store the object's pointer as a window property, which is how a
 * handle leads back to its widget. Controls send their notifications to the parent, so window_proc
 * offers those to the child widget before the parent sees them. Whichever side ends first, object
 * or window, detach cuts the link.
 */
#include "ui/win32/kit/widget.h"

#include <commctrl.h>

#include <set>

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

namespace {

constexpr wchar_t WIDGET_PROP[] = L"VartoWidget";
// Together with subclass_proc this identifies the subclass, so setting and removing it must use
// the same value.
constexpr UINT_PTR SUBCLASS_ID = 0x5641;

HINSTANCE this_module() { return GetModuleHandleW(nullptr); }

bool ensure_class(const wchar_t* name, WNDPROC proc) {
    // Registered once per process and name; only the window thread creates widgets.
    static std::set<std::wstring> registered;
    // Only the name is compared; a second call with another procedure would keep the first one.
    if (registered.count(name)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = this_module();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    registered.insert(name);
    return true;
}

}  // namespace

std::wstring window_text(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    // One extra character for the terminator: "abc" reports 3 and needs 4. The text is then cut to
    // what was really copied, which can be less than the reported length.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

Widget::~Widget() { destroy(); }

void Widget::destroy() {
    if (!hwnd_) return;
    // Kept in a local because detach() clears `hwnd_`.
    HWND hwnd = hwnd_;
    detach();  // the window's last messages no longer reach this half-destroyed object
    DestroyWindow(hwnd);
}

void Widget::attach(HWND hwnd) {
    hwnd_ = hwnd;
    SetPropW(hwnd, WIDGET_PROP, this);
}

// Reached from destroy() and from WM_NCDESTROY; the null check makes a second call harmless.
void Widget::detach() {
    if (!hwnd_) return;
    if (subclassed_) RemoveWindowSubclass(hwnd_, subclass_proc, SUBCLASS_ID);
    subclassed_ = false;
    RemovePropW(hwnd_, WIDGET_PROP);
    hwnd_ = nullptr;
}

Widget* Widget::from_hwnd(HWND hwnd) {
    // Null for windows without the property, such as controls not made through this class.
    return hwnd ? static_cast<Widget*>(GetPropW(hwnd, WIDGET_PROP)) : nullptr;
}

bool Widget::create_control(HWND parent, const wchar_t* window_class, std::string_view text, DWORD style,
                            DWORD ex_style, int id) {
    // A repeated create replaces the earlier window instead of leaking it.
    destroy();
    const std::wstring wtext = wide(text);
    HWND hwnd = CreateWindowExW(ex_style, window_class, wtext.c_str(), style, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), this_module(), nullptr);
    if (!hwnd) return false;
    attach(hwnd);
    // Follows creation, so messages sent while the control is being created do not reach
    // on_message. The window starts with no size until set_bounds.
    subclassed_ = SetWindowSubclass(hwnd, subclass_proc, SUBCLASS_ID, reinterpret_cast<DWORD_PTR>(this));
    return true;
}

bool Widget::create_window(HWND parent, const wchar_t* window_class, std::string_view text, DWORD style,
                           DWORD ex_style, int id) {
    destroy();
    if (!ensure_class(window_class, window_proc)) return false;
    const std::wstring wtext = wide(text);
    // For a child window this parameter carries the control id; for any other it would be taken as
    // a menu handle, so `id` is dropped.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)) : nullptr;
    // `this` travels to WM_NCCREATE, where `hwnd_` is set. The widget is therefore usable in
    // on_message before this call returns.
    return CreateWindowExW(ex_style, window_class, wtext.c_str(), style, 0, 0, 0, 0, parent, menu, this_module(),
                           this) != nullptr;
}

LRESULT CALLBACK Widget::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        if (auto* self = static_cast<Widget*>(create->lpCreateParams)) self->attach(hwnd);
    }
    // Null before WM_NCCREATE and after detach(); such messages get the default treatment.
    Widget* self = from_hwnd(hwnd);
    // The last message a window gets. Detaching here covers windows the system destroys, for
    // example along with their parent, and leaves no stale handle behind.
    if (message == WM_NCDESTROY) {
        if (self) self->detach();
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // The child comes first; an empty result lets this window's own on_message have the message.
    if (auto reflected = reflect_to_child(message, wparam, lparam)) return *reflected;
    if (self) {
        if (auto handled = self->on_message(message, wparam, lparam)) return *handled;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK Widget::subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                       DWORD_PTR ref) {
    // The pointer stays valid because detach() removes the subclass before the widget is gone.
    auto* self = reinterpret_cast<Widget*>(ref);
    if (message == WM_NCDESTROY) {
        self->detach();
        return DefSubclassProc(hwnd, message, wparam, lparam);
    }
    if (auto handled = self->on_message(message, wparam, lparam)) return *handled;
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

void Widget::set_bounds(int x, int y, int width, int height) {
    // Like the setters below, does nothing while there is no window, so a value set before
    // creation is lost.
    if (hwnd_) MoveWindow(hwnd_, x, y, width, height, TRUE);
}

void Widget::set_visible(bool visible) {
    if (hwnd_) ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

void Widget::set_enabled(bool enabled) {
    if (hwnd_) EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

void Widget::set_text(std::string_view text) {
    if (hwnd_) SetWindowTextW(hwnd_, wide(text).c_str());
}

std::string Widget::text() const { return hwnd_ ? narrow(window_text(hwnd_)) : std::string(); }

void Widget::set_font(HFONT font) {
    if (hwnd_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

std::optional<LRESULT> reflect_to_child(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            // Menu and accelerator commands carry a zero `lparam`, which finds no child and leaves
            // them to the parent. The high word is the control's notification code.
            if (Widget* child = Widget::from_hwnd(reinterpret_cast<HWND>(lparam))) return child->on_command(HIWORD(wparam));
            break;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            // Here the sender's handle sits in the header, not in a message parameter.
            if (Widget* child = header ? Widget::from_hwnd(header->hwndFrom) : nullptr) return child->on_notify(*header);
            break;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            if (Widget* child = Widget::from_hwnd(reinterpret_cast<HWND>(lparam))) {
                // A null brush means the child has no colour of its own, and the parent or the
                // system decides.
                if (HBRUSH brush = child->on_ctlcolor(reinterpret_cast<HDC>(wparam)))
                    return reinterpret_cast<LRESULT>(brush);
            }
            break;
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
            if (Widget* child = item ? Widget::from_hwnd(item->hwndItem) : nullptr) {
                // A child that declines to draw leaves the message to the parent.
                if (child->on_draw_item(*item)) return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace varto::ui
