// How other threads hand work to the window thread: post_to_ui(fn) queues fn and
// posts one private wake-up message to a hidden message window of the window thread.
#pragma once

#include <windows.h>

#include <functional>

#include "ui/model/ui_task_queue.h"

namespace varto::ui {

// Runs `task` on the window thread soon, in posting order. True when it was queued.
// False when no window thread is running or its wake-up could not be posted; the
// task is then freed without running.
bool post_to_ui(std::function<void()> task);

// True on the thread whose UiDispatcher is installed.
bool on_ui_thread();

// The receiving end, one per process, made on the window thread (the main window
// makes it). While it exists, post_to_ui delivers to it; when it goes, queued tasks
// are dropped without running and later posts are refused.
class UiDispatcher {
public:
    // Throws std::runtime_error when its message window cannot be created, or when
    // another dispatcher is installed.
    UiDispatcher();
    ~UiDispatcher();
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    bool post(std::function<void()> task);
    DWORD thread_id() const { return thread_id_; }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    UiTaskQueue queue_;
    HWND hwnd_ = nullptr;
    DWORD thread_id_ = 0;
};

}  // namespace varto::ui
