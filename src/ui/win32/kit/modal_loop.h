// Nested event loops for the dashboard's questions: a dialog waits for its answer, and
// a slow step (a PIN key derivation) runs beside the window thread, while the window
// thread keeps handling events, so nothing looks frozen.
#pragma once

#include <windows.h>

#include <functional>

namespace varto::ui {

// Dispatches this thread's messages until `done()` holds. A quit request met on the
// way ends the loop early and is posted again for the outer loop; the result is then
// false.
bool run_modal_loop(const std::function<bool()>& done);

// Runs `step` on a worker thread and returns when it has finished, dispatching this
// thread's messages meanwhile. An exception thrown by `step` is rethrown here.
void run_while_pumping(const std::function<void()>& step);

// Disables `owner` (so the rest of the dashboard ignores the user) for the scope's life.
class InputGrab {
public:
    explicit InputGrab(HWND owner);
    ~InputGrab();
    InputGrab(const InputGrab&) = delete;
    InputGrab& operator=(const InputGrab&) = delete;

private:
    HWND owner_;
    bool was_enabled_ = false;
};

// A window at work for the user: `owner` ignores input and shows the wait cursor for
// the scope's life (scopes nest). Window thread only.
class BusyScope {
public:
    explicit BusyScope(HWND owner);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // True while a scope lives: the owner's WM_SETCURSOR then shows the wait cursor.
    static bool active();

private:
    InputGrab grab_;
};

// Long work the window must wait for (a firewall batch, a hash): `step` runs on a worker
// while this thread keeps dispatching, so the window repaints and other windows of the
// program answer, with `owner` busy meanwhile. Returns once `step` has finished.
void run_busy(HWND owner, const std::function<void()>& step);

}  // namespace varto::ui
