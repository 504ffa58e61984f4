/*
 * Keeps a tray icon on a thread of its own, with a hidden window, a menu and a message loop.
 * `start` launches `tray_thread` and waits for its report; `stop` posts a message that removes the
 * icon and ends the loop. Other threads never touch the icon directly: they store texts in `State`
 * under its mutex and post a note to the window. Manager and thread share ownership of `State`, so
 * it lasts as long as either needs it. Menu actions are started on the icon's thread, so callbacks
 * must pass window work on themselves.
 */
#include "ui/win32/shell/tray_manager.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/diagnostics.h"
#include "ui/model/tray_menu.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/images.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

namespace {

constexpr wchar_t TRAY_CLASS[] = L"VartoFirewallTrayWindow";
constexpr UINT WM_TRAY_CALLBACK = WM_APP + 1;
constexpr UINT WM_TRAY_STOP = WM_APP + 2;
// The tooltip and balloon messages carry no text; their handlers read the current one from
// `State`.
constexpr UINT WM_TRAY_TOOLTIP = WM_APP + 3;
constexpr UINT WM_TRAY_BALLOON = WM_APP + 4;
constexpr UINT TRAY_ICON_ID = 1;
// Command id = this + index in `entries`, so id 1002 is entry 2. Starting above 0 keeps entries
// apart from the 0 that a menu closed without a choice returns.
constexpr UINT FIRST_COMMAND = 1000;

}  // namespace

struct TrayManager::State {
    // These three are filled in before the thread exists and only read afterwards, so they need no
    // lock.
    std::string icon_path;
    TrayCallbacks callbacks;
    std::vector<TrayMenuEntry> entries;

    // Set by the icon's thread.
    HWND hwnd = nullptr;
    Icon icon;
    Menu menu;
    UINT taskbar_created = 0;

    mutable std::mutex mutex;
    HWND public_hwnd = nullptr;  // what `window()` and `stop()` see, under the mutex
    std::string tooltip{TRAY_TOOLTIP};  // under the mutex
    std::string balloon_title;          // under the mutex
    std::string balloon_text;           // under the mutex
    // Set when the icon's thread has ended (manual reset).
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (ended) CloseHandle(ended);
    }
};

namespace {

void copy_tooltip(TrayManager::State& state, NOTIFYICONDATAW& data) {
    std::string tooltip;
    {
        // Held only for the copy. The conversion below works on the local string, and lstrcpynW
        // cuts a text that is too long and still ends it with a null: a 128-character buffer shows
        // at most 127.
        std::lock_guard lock(state.mutex);
        tooltip = state.tooltip;
    }
    lstrcpynW(data.szTip, wide(tooltip).c_str(), static_cast<int>(std::size(data.szTip)));
}

// Window and id together name the icon, so each later change or removal must give the same pair.
// The result is false while there is no taskbar; the callers go on regardless.
bool add_icon(TrayManager::State& state) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = state.hwnd;
    data.uID = TRAY_ICON_ID;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = WM_TRAY_CALLBACK;
    data.hIcon = state.icon.get();
    copy_tooltip(state, data);
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

// The icon's data for a change of the parts `flags` names.
NOTIFYICONDATAW icon_change(TrayManager::State& state, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = state.hwnd;
    data.uID = TRAY_ICON_ID;
    data.uFlags = flags;
    return data;
}

void show_tooltip(TrayManager::State& state) {
    NOTIFYICONDATAW data = icon_change(state, NIF_TIP);
    copy_tooltip(state, data);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void show_balloon(TrayManager::State& state) {
    NOTIFYICONDATAW data = icon_change(state, NIF_INFO);
    data.dwInfoFlags = NIIF_WARNING;
    {
        // One lock for both texts, so a title is never shown with the text of another balloon.
        std::lock_guard lock(state.mutex);
        lstrcpynW(data.szInfoTitle, wide(state.balloon_title).c_str(), static_cast<int>(std::size(data.szInfoTitle)));
        lstrcpynW(data.szInfo, wide(state.balloon_text).c_str(), static_cast<int>(std::size(data.szInfo)));
    }
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void remove_icon(TrayManager::State& state) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = state.hwnd;
    data.uID = TRAY_ICON_ID;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void run_entry(TrayManager::State& state, std::size_t index) {
    // A left click asks for entry 0 without looking, so an empty list has to be caught here.
    if (index >= state.entries.size()) return;
    try {
        // An exception must not leave through the window procedure into the system's code; a
        // failing action costs a log line and the icon lives on.
        run_tray_entry(state.entries[index], state.callbacks);
    } catch (const std::exception& e) {
        diagnostics::line() << "[WARN] Tray action: " << e.what();
    }
}

void show_menu(TrayManager::State& state) {
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without this the menu does not close when the user clicks elsewhere.
    SetForegroundWindow(state.hwnd);
    // Blocks until the menu closes and returns the chosen id itself, so no WM_COMMAND handler is
    // needed.
    const UINT chosen = TrackPopupMenuEx(state.menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                         cursor.x, cursor.y, state.hwnd, nullptr);
    // The customary companion of SetForegroundWindow for tray menus: without it the next menu may
    // vanish as soon as it opens.
    PostMessageW(state.hwnd, WM_NULL, 0, 0);
    if (chosen >= FIRST_COMMAND) run_entry(state, chosen - FIRST_COMMAND);
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until `tray_thread` stores the pointer. Messages sent during creation therefore get
    // default handling, and so does the WM_DESTROY of a failed start, which posts no quit.
    auto* state = reinterpret_cast<TrayManager::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (state) {
        if (message == WM_TRAY_CALLBACK) {
            switch (LOWORD(lparam)) {
                case WM_LBUTTONUP:
                case NIN_SELECT:
                case NIN_KEYSELECT:
                    run_entry(*state, 0);  // the default item
                    return 0;
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU:
                    show_menu(*state);
                    return 0;
                default:
                    return 0;
            }
        }
        if (message == WM_TRAY_TOOLTIP) {
            show_tooltip(*state);
            return 0;
        }
        if (message == WM_TRAY_BALLOON) {
            show_balloon(*state);
            return 0;
        }
        if (message == WM_TRAY_STOP) {
            // While the window still exists: an icon whose window is gone can linger in the tray
            // until the mouse passes over it.
            remove_icon(*state);
            DestroyWindow(hwnd);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        // The test for 0 matters: an unregistered message would otherwise equal WM_NULL, which
        // `show_menu` posts. Adding the icon again also picks up the latest tooltip.
        if (state->taskbar_created != 0 && message == state->taskbar_created) {
            // Explorer restarted and forgot every icon.
            add_icon(*state);
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

Menu build_menu(const std::vector<TrayMenuEntry>& entries) {
    Menu menu(CreatePopupMenu());
    if (!menu) return menu;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Separators use up an index too, so that ids keep matching `entries`: item, separator,
        // item get 1000, none, 1002.
        const UINT id = FIRST_COMMAND + static_cast<UINT>(i);
        if (entry.action == TrayAction::Separator) {
            AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu.get(), MF_STRING, id, wide(entry.text).c_str());
            if (entry.is_default) SetMenuDefaultItem(menu.get(), id, FALSE);
        }
    }
    return menu;
}

Image tray_image(const std::string& path) {
    // GetSystemMetrics returns 0 on failure; 16 pixels then stand in. An image file that cannot be
    // loaded is replaced by a plain coloured square.
    const int width = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
    const int height = GetSystemMetrics(SM_CYSMICON) > 0 ? GetSystemMetrics(SM_CYSMICON) : 16;
    if (auto image = load_image(path, width, height)) return *image;
    const auto c = TRAY_FALLBACK_COLOR;
    return solid_image(TRAY_FALLBACK_SIZE, TRAY_FALLBACK_SIZE, c.r, c.g, c.b, c.a);
}

// The icon's thread: its window, its icon, its message loop.
void tray_thread(std::shared_ptr<TrayManager::State> state, std::promise<std::string> ready) {
    // Stays empty on success; otherwise it becomes the text of the exception `start` throws.
    std::string failure;
    {
        // First in its block, so COM ends after the icon and menu are released and before `ended`
        // is signalled.
        ComScope com;
        state->icon = icon_from_image(tray_image(state->icon_path));
        state->menu = build_menu(state->entries);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = tray_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = TRAY_CLASS;
        // The class stays registered after an earlier manager has ended, so finding it there is no
        // failure.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            failure = "tray window class not registered";
        } else {
            // A hidden top-level window: message-only windows miss the "TaskbarCreated" broadcast.
            state->hwnd = CreateWindowExW(0, TRAY_CLASS, wide(TRAY_ICON_NAME).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                          nullptr, GetModuleHandleW(nullptr), nullptr);
            if (!state->hwnd) failure = "tray window not created (error " + std::to_string(GetLastError()) + ")";
        }
        if (failure.empty() && !state->menu) failure = "tray menu not created";
        if (failure.empty()) {
            // Before the icon is added, so that its first click finds the state. The raw pointer
            // holds because this thread's shared_ptr outlasts the window.
            SetWindowLongPtrW(state->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
            state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
            // An elevated program must let the (unelevated) shell's broadcast in.
            if (state->taskbar_created) ChangeWindowMessageFilterEx(state->hwnd, state->taskbar_created, MSGFLT_ALLOW, nullptr);
            // Without a taskbar yet (early at logon) the icon is added when it appears.
            add_icon(*state);
            {
                std::lock_guard lock(state->mutex);
                // From here on other threads can post to the window.
                state->public_hwnd = state->hwnd;
            }
        }
        // Reached on success and failure alike, as `start` blocks on it. Coming after the handle
        // is published, it lets a caller use `set_tooltip` right after `start`.
        ready.set_value(failure);
        if (failure.empty()) {
            MSG msg;
            // Ends on WM_QUIT (0) and also on an error (-1), which a plain non-zero test would
            // take for a message.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } else if (state->hwnd) {
            DestroyWindow(state->hwnd);
        }
        // Released here and not left to `State`, which the manager may keep long after this
        // thread.
        state->menu.reset();
        state->icon.reset();
    }
    {
        std::lock_guard lock(state->mutex);
        state->public_hwnd = nullptr;
    }
    if (state->ended) SetEvent(state->ended);
}

// Waits for `event` while answering messages other threads send to this one: removing
// the icon makes the shell talk to the program, and a caller that only slept would
// hold that up.
bool wait_answering_sent_messages(HANDLE event, std::chrono::milliseconds limit) {
    if (!event) return false;
    // A fixed end, so that messages do not stretch the wait: with a limit of 2000 ms, one handled
    // after 500 ms leaves 1500.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        // Wakes only for the event and for sent messages. Posted messages and input stay queued,
        // so no click is handled in the middle of `stop`.
        const DWORD result = MsgWaitForMultipleObjects(1, &event, FALSE, static_cast<DWORD>(left.count()), QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0) return true;
        // Timeout or error: one last look at the event decides.
        if (result != WAIT_OBJECT_0 + 1) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // handles the sent messages
    }
}

}  // namespace

TrayManager::TrayManager(std::string icon_path, std::function<void()> on_show_window,
                         std::function<void(const std::string& mode)> on_change_mode, std::function<void()> on_exit_app,
                         std::function<void()> on_toggle_widget)
    : state_(std::make_shared<State>()) {
    state_->icon_path = std::move(icon_path);
    state_->callbacks.on_show_window = std::move(on_show_window);
    state_->callbacks.on_change_mode = std::move(on_change_mode);
    state_->callbacks.on_exit_app = std::move(on_exit_app);
    state_->callbacks.on_toggle_widget = std::move(on_toggle_widget);
    state_->entries = tray_menu_entries(static_cast<bool>(state_->callbacks.on_toggle_widget));
}

TrayManager::~TrayManager() { stop(); }

void TrayManager::set_decision_file_actions(std::function<void()> on_export, std::function<void()> on_import) {
    // Once started, the icon's thread reads callbacks and entries without a lock, so a late call
    // is ignored.
    if (started_) return;
    state_->callbacks.on_export_decisions = std::move(on_export);
    state_->callbacks.on_import_decisions = std::move(on_import);
    // The second flag needs both callbacks; with only one of them it is false.
    state_->entries = tray_menu_entries(static_cast<bool>(state_->callbacks.on_toggle_widget),
                                        state_->callbacks.on_export_decisions && state_->callbacks.on_import_decisions);
}

void TrayManager::start() {
    if (started_) return;
    std::promise<std::string> ready;
    auto result = ready.get_future();
    thread_ = std::thread(tray_thread, state_, std::move(ready));  // throws std::system_error
    // Set once the thread exists, so a failed launch can be tried again. It is not cleared later,
    // so a manager runs its icon only once.
    started_ = true;
    const std::string failure = result.get();
    if (!failure.empty()) {
        // Joined before the throw: destroying a joinable std::thread would terminate the program.
        thread_.join();
        throw std::runtime_error(failure);
    }
}

void TrayManager::stop() {
    // Also the way out after a failed start or an earlier `stop`, so the destructor can follow
    // either.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(state_->mutex);
        // Posted under the lock, so the icon's thread cannot withdraw the handle between test and
        // post.
        if (state_->public_hwnd) PostMessageW(state_->public_hwnd, WM_TRAY_STOP, 0, 0);
    }
    if (wait_answering_sent_messages(state_->ended, std::chrono::seconds(2))) {
        thread_.join();
    } else {
        // The icon's thread is stuck (e.g. in a menu); it keeps its own state alive and
        // must not hold the process open.
        thread_.detach();
    }
}

void TrayManager::set_tooltip(const std::string& text) {
    std::lock_guard lock(state_->mutex);
    // The handler reads the text when it runs, so after two quick changes both notes show the
    // newer one.
    state_->tooltip = text;
    // Before `start` (and after `stop`) there is no icon: `start` shows the text.
    if (state_->public_hwnd) PostMessageW(state_->public_hwnd, WM_TRAY_TOOLTIP, 0, 0);
}

void TrayManager::show_balloon(const std::string& title, const std::string& text) {
    std::lock_guard lock(state_->mutex);
    state_->balloon_title = title;
    state_->balloon_text = text;
    // Without a window the texts are only kept; `start` does not show them later.
    if (state_->public_hwnd) PostMessageW(state_->public_hwnd, WM_TRAY_BALLOON, 0, 0);
}

std::string TrayManager::tooltip() const {
    std::lock_guard lock(state_->mutex);
    // The full text as it was set, even where the icon shows it cut.
    return state_->tooltip;
}

void* TrayManager::window() const {
    std::lock_guard lock(state_->mutex);
    return state_->public_hwnd;
}

}  // namespace varto::ui
