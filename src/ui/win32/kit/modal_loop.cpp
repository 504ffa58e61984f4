#include "ui/win32/kit/modal_loop.h"

#include <exception>
#include <thread>

#include "platform/win32/win32_handle.h"
#include "ui/win32/kit/dialog_keys.h"

namespace varto::ui {
namespace {

// Window thread only: how many BusyScopes live.
int busy_scope_depth = 0;

// False after a quit request, which is posted again for the outer loop.
bool dispatch_pending() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (route_dialog_keys(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

}  // namespace

bool run_modal_loop(const std::function<bool()>& done) {
    while (!done()) {
        if (!dispatch_pending()) return false;
        if (done()) break;
        WaitMessage();
    }
    return true;
}

void run_while_pumping(const std::function<void()>& step) {
    win32::UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::exception_ptr failure;
    if (!finished) {
        step();
        return;
    }
    std::thread worker([&] {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        SetEvent(finished.get());
    });
    HANDLE wait_on = finished.get();
    bool quitting = false;
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &wait_on, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1) break;  // finished, or the wait itself failed
        // After a quit request only the worker's end is waited for.
        if (!quitting && !dispatch_pending()) quitting = true;
        if (quitting) {
            WaitForSingleObject(wait_on, INFINITE);
            break;
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

InputGrab::InputGrab(HWND owner) : owner_(owner) {
    if (owner_ && IsWindow(owner_)) was_enabled_ = EnableWindow(owner_, FALSE) == FALSE;
}

InputGrab::~InputGrab() {
    if (owner_ && IsWindow(owner_) && was_enabled_) EnableWindow(owner_, TRUE);
}

BusyScope::BusyScope(HWND owner) : grab_(owner) {
    ++busy_scope_depth;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

BusyScope::~BusyScope() {
    if (--busy_scope_depth > 0) return;
    // The pointer that has not moved is given its usual cursor again at once.
    POINT at{};
    if (GetCursorPos(&at)) SetCursorPos(at.x, at.y);
}

bool BusyScope::active() { return busy_scope_depth > 0; }

void run_busy(HWND owner, const std::function<void()>& step) {
    BusyScope busy(owner);
    run_while_pumping(step);
}

}  // namespace varto::ui
