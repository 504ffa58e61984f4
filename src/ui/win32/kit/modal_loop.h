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

}  // namespace varto::ui
