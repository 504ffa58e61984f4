#include "ui/model/ui_task_queue.h"

#include "platform/diagnostics.h"

#include <exception>

namespace varto::ui {

std::optional<UiTaskQueue::Ticket> UiTaskQueue::push(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            const Ticket ticket = next_ticket_++;
            tasks_.emplace_back(ticket, std::move(task));
            return ticket;
        }
    }
    // `task` is destroyed here, outside the lock, in case its captures post again.
    return std::nullopt;
}

bool UiTaskQueue::withdraw(Ticket ticket) {
    Task taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            if (it->first == ticket) {
                taken = std::move(it->second);
                tasks_.erase(it);
                break;
            }
        }
    }
    return static_cast<bool>(taken);
}

std::size_t UiTaskQueue::run_pending() {
    std::deque<std::pair<Ticket, Task>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    std::size_t ran = 0;
    for (auto& [ticket, task] : batch) {
        if (!task) continue;
        try {
            task();
        } catch (const std::exception& e) {
            diagnostics::line() << "[ERROR] UI task: " << e.what();
        } catch (...) {
            diagnostics::line() << "[ERROR] UI task: unknown failure";
        }
        ++ran;
    }
    return ran;
}

std::size_t UiTaskQueue::close() {
    std::deque<std::pair<Ticket, Task>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    return dropped.size();
}

bool UiTaskQueue::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t UiTaskQueue::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace varto::ui
