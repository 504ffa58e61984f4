// Hand-overs between a test and the threads it drives: waits end on a condition,
// never after a fixed time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varto::testing {

// Runs that the test holds until it lets them go. A test that fails before it opens
// the gate must not hang the run: past the deadline the held run goes on, and the
// answer, false, says it was never let go.
class Gate {
public:
    bool wait_open(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Signals set from other threads, waited for with a deadline.
class Signal {
public:
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace varto::testing
