/*
 * Carries tasks from other threads to the window thread through a queue and a message-only window.
 * A post stores the task first and then sends a wake-up message, whose handler runs what is
 * pending on the thread that created the window. The global pointer to the one live dispatcher is
 * read and changed only under its mutex, which is also held for the whole of a post made through
 * post_to_ui.
 */
#include "ui/win32/kit/ui_thread.h"

#include "platform/diagnostics.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace varto::ui {

namespace {

constexpr wchar_t DISPATCH_CLASS[] = L"VartoUiDispatch";
// The one private message: "tasks are waiting".
constexpr UINT WM_VARTO_RUN_TASKS = WM_APP + 0x51;

// Guards `installed` so a dispatcher cannot go away while another thread posts to it.
std::mutex installed_mutex;
// Not owned; null while no dispatcher exists.
UiDispatcher* installed = nullptr;

}  // namespace

bool post_to_ui(std::function<void()> task) {
    if (!task) return false;
    std::lock_guard lock(installed_mutex);
    return installed && installed->post(std::move(task));
}

bool on_ui_thread() {
    std::lock_guard lock(installed_mutex);
    return installed && installed->thread_id() == GetCurrentThreadId();
}

UiDispatcher::UiDispatcher() : thread_id_(GetCurrentThreadId()) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = DISPATCH_CLASS;
    // An already registered class is fine: it outlives the dispatcher that registered it, so a
    // later one meets it again.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("UI dispatcher: window class not registered");
    hwnd_ = CreateWindowExW(0, DISPATCH_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
    if (!hwnd_) throw std::runtime_error("UI dispatcher: message window not created");
    // Until this is set, window_proc finds a null pointer and runs nothing.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard lock(installed_mutex);
    if (installed) {
        // The destructor does not run when a constructor throws, so the window is destroyed by
        // hand.
        DestroyWindow(hwnd_);
        throw std::runtime_error("UI dispatcher: one is already installed");
    }
    installed = this;
}

UiDispatcher::~UiDispatcher() {
    {
        // Unpublished first: once this lock is released, no post_to_ui call is still inside
        // post(), and the queue and window can go.
        std::lock_guard lock(installed_mutex);
        if (installed == this) installed = nullptr;
    }
    const std::size_t dropped = queue_.close();
    if (dropped > 0) diagnostics::line() << "[WARN] UI tasks dropped at shutdown: " << dropped;
    // A wake-up handled from here on finds no dispatcher to call.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
}

bool UiDispatcher::post(std::function<void()> task) {
    // Queued before the message is posted; the other way round, the wake-up could be handled
    // before the task was there.
    auto ticket = queue_.push(std::move(task));
    if (!ticket) return false;
    if (PostMessageW(hwnd_, WM_VARTO_RUN_TASKS, 0, 0)) return true;
    const DWORD error = GetLastError();
    // Nothing will wake the window thread for this task: take it back and free it.
    // If a wake-up for an earlier task already ran it, it counts as delivered.
    if (!queue_.withdraw(*ticket)) return true;
    diagnostics::line() << "[WARN] post_to_ui: wake-up message not posted (error " << error << ")";
    return false;
}

LRESULT CALLBACK UiDispatcher::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_VARTO_RUN_TASKS) {
        // One wake-up may run tasks of several posts, so a later one can find nothing left to do.
        if (auto* self = reinterpret_cast<UiDispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->queue_.run_pending();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace varto::ui
