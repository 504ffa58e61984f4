// Helpers of the window driver: the main window is built inside the test program
// with a real configuration store in a scratch LOCALAPPDATA, and driven through its
// controls as a user would (found by text, clicked with BM_CLICK).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "platform/win32/win32_platform.h"

namespace varto::window_test {

// Dispatches this thread's messages until `condition` holds or `deadline` passes.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline);
// Dispatches whatever is queued now.
void pump_pending();

// Every descendant of `root`, depth first.
std::vector<HWND> descendants(HWND root);
// The direct children of `parent`, in z-order.
std::vector<HWND> children(HWND parent);
std::wstring text_of(HWND hwnd);
std::wstring class_of(HWND hwnd);
// The first descendant of `root` whose text is `text`; null when none.
HWND find_by_text(HWND root, const std::wstring& text);
// Clicks without waiting for the click to be handled (BM_CLICK posted): the handler may
// open a modal window that the test then answers.
void post_click(HWND button);
// Posts a click to the first descendant of `root` whose text is `text`; false when
// there is none.
bool post_click_by_text(HWND root, std::string_view text);
// Clicks (BM_CLICK, sent) the first descendant of `root` whose text is `text`, if any.
void click_by_text(HWND root, std::string_view text);
// The top-level window titled `title` when it is visible; null otherwise.
HWND visible_window(std::string_view title);
// The first descendant of `root` of window class `window_class`; null when none.
HWND first_of_class(HWND root, const std::wstring& window_class);
// Every descendant of `root` of window class `window_class`, depth first.
std::vector<HWND> of_class(HWND root, const std::wstring& window_class);
// True when the font the control reports (WM_GETFONT) is bold.
bool font_is_bold(HWND control);

// The "assets" folder copied beside VartoFirewall.exe in this build folder.
std::string built_assets_dir();

// A scratch LOCALAPPDATA for one test, with the configuration store in it.
class WindowSandbox {
public:
    WindowSandbox();
    ~WindowSandbox();
    WindowSandbox(const WindowSandbox&) = delete;
    WindowSandbox& operator=(const WindowSandbox&) = delete;
    ConfigManager& config() { return *config_; }
    std::string data_dir() const { return root_ + "\\VartoFirewall"; }

private:
    std::string root_;
    std::wstring old_local_app_data_;
    bool had_local_app_data_ = false;
    std::unique_ptr<Win32Platform> platform_;
    std::unique_ptr<ConfigManager> config_;
};

// Writes a 24-bit BMP of the window as it is on screen.
bool save_window_bmp(HWND hwnd, const std::string& path);
// The colour of one pixel of the window on screen (client coordinates).
COLORREF screen_pixel(HWND hwnd, int x, int y);

}  // namespace varto::window_test
