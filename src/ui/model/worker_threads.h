// Worker threads of a window's part that must not outlive it: each task runs on a
// thread of its own, and the owner's end asks the tasks still running to stop (those
// that look at `stopping`) and waits for them (they use the owner's hooks). Finished
// threads are joined when the next one starts.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace varto::ui {

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Sets `stopping`, then waits for every task still running.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // False when no thread could be started; the task then did not run. A task's
    // failure is reported and ends only that task.
    bool start(std::function<void()> task);
    // True once the owner is ending: a long task gives up at its next look.
    bool stopping() const { return stopping_.load(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace varto::ui
