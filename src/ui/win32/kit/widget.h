// The thin base of the widget kit. A Widget owns one window: a system control that is
// subclassed after creation, or a window of our own class linked to its object at
// WM_NCCREATE. Parents reflect WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR* and WM_DRAWITEM back
// to the child they concern, so click and colour handling live with the control.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace varto::ui {

class Widget {
public:
    Widget() = default;
    // Destroys the window if it still exists.
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    HWND hwnd() const { return hwnd_; }
    // False once the window is gone (destroyed with its parent, or never created).
    bool alive() const { return hwnd_ != nullptr; }

    // Device pixels, relative to the parent's client area.
    void set_bounds(int x, int y, int width, int height);
    void set_visible(bool visible);
    bool visible() const { return hwnd_ && IsWindowVisible(hwnd_); }
    // A disabled control takes no input and is drawn greyed.
    void set_enabled(bool enabled);
    void set_text(std::string_view text);
    std::string text() const;
    void set_font(HFONT font);
    void destroy();
    // The button Enter presses in this window when no push button has the focus (see
    // dialog_keys.h); none by default.
    HWND default_button() const { return default_button_; }

    // The Widget that owns `hwnd`, if any.
    static Widget* from_hwnd(HWND hwnd);

    // Reflected by the parent; return a value when handled.
    virtual std::optional<LRESULT> on_command(WORD /*code*/) { return std::nullopt; }
    virtual std::optional<LRESULT> on_notify(NMHDR& /*header*/) { return std::nullopt; }
    virtual HBRUSH on_ctlcolor(HDC /*dc*/) { return nullptr; }
    virtual bool on_draw_item(const DRAWITEMSTRUCT& /*item*/) { return false; }

protected:
    void set_default_button(HWND button) { default_button_ = button; }
    // A system control class (BUTTON, STATIC, EDIT, WC_LISTVIEW ...).
    bool create_control(HWND parent, const wchar_t* window_class, std::string_view text, DWORD style,
                        DWORD ex_style = 0, int id = 0);
    // A window of our own class `window_class`, registered on first use.
    bool create_window(HWND parent, const wchar_t* window_class, std::string_view text, DWORD style,
                       DWORD ex_style = 0, int id = 0);
    // Every message of the window before its default handling; a value ends it there.
    virtual std::optional<LRESULT> on_message(UINT /*message*/, WPARAM /*wparam*/, LPARAM /*lparam*/) {
        return std::nullopt;
    }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                          DWORD_PTR ref);
    void attach(HWND hwnd);
    void detach();

    HWND hwnd_ = nullptr;
    HWND default_button_ = nullptr;
    bool subclassed_ = false;
};

// What a parent does with the messages its children send up: hand them to the child.
std::optional<LRESULT> reflect_to_child(UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace varto::ui
