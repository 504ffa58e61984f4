// The queue behind `post_to_ui`: other threads push closures, the window thread runs
// them. The Win32 layer adds one wake-up message per push; the native tests drive the
// queue directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace varto::ui {

class UiTaskQueue {
public:
    using Task = std::function<void()>;
    using Ticket = std::uint64_t;

    // Queues `task`; empty when the queue is closed (the task is destroyed at once).
    std::optional<Ticket> push(Task task);

    // Takes back a queued task that has not started, e.g. because its wake-up could not
    // be delivered. True when it was still queued (it is then destroyed, not run).
    bool withdraw(Ticket ticket);

    // Runs the tasks queued so far, oldest first, outside the lock; tasks they queue
    // wait for the next call. A task's failure is reported and the rest still run.
    // Returns how many ran.
    std::size_t run_pending();

    // Refuses new tasks from now on and destroys the queued ones without running them
    // (the window they were meant for is going away). Returns how many were dropped.
    std::size_t close();

    bool is_closed() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<Ticket, Task>> tasks_;
    Ticket next_ticket_ = 1;
    bool closed_ = false;
};

}  // namespace varto::ui
