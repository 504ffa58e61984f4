#include "ui/model/worker_threads.h"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/diagnostics.h"

namespace varto::ui {

WorkerThreads::~WorkerThreads() {
    stopping_.store(true);
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

bool WorkerThreads::start(std::function<void()> task) {
    std::list<Worker> finished;
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->done->load()) finished.splice(finished.end(), workers_, it);
        it = next;
    }
    for (Worker& worker : finished) worker.thread.join();  // already at its end

    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([task = std::move(task), done] {
            try {
                task();
            } catch (const std::exception& failure) {
                diagnostics::line() << "[ERROR] Worker task: " << failure.what();
            }
            done->store(true);
        });
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error& failure) {
        diagnostics::line() << "[ERROR] Worker not started: " << failure.what();
        return false;
    }
    return true;
}

}  // namespace varto::ui
