#include "core/startup/watchdog_relaunch.h"

namespace varto::startup {

bool WatchdogRelaunchRule::relaunch_now(bool watchdog_running, bool orderly_end, SteadyTime now) {
    if (orderly_end) return false;
    if (watchdog_running) {
        seen_running_ = true;
        return false;
    }
    // A watchdog just started may not have made its mutex yet.
    if (!seen_running_ && now - started_at_ < WATCHDOG_APPEAR_GRACE) return false;
    if (relaunched_ && now - started_at_ < WATCHDOG_RELAUNCH_INTERVAL) return false;
    started_at_ = now;
    relaunched_ = true;
    seen_running_ = false;
    return true;
}

WatchdogKeeper::WatchdogKeeper(WatchdogKeeperHooks hooks, std::chrono::milliseconds look_interval)
    : hooks_(std::move(hooks)), look_interval_(look_interval), rule_(hooks_.now()), thread_([this] { run(); }) {}

WatchdogKeeper::~WatchdogKeeper() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WatchdogKeeper::run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, look_interval_, [this] { return stopping_; })) {
        lock.unlock();
        // The orderly end is asked first: a flag written after a look saw no watchdog
        // only costs one watchdog that finds the flag and restores, as after any quit.
        const bool orderly_end = hooks_.orderly_end();
        const bool running = !orderly_end && hooks_.watchdog_running();
        if (rule_.relaunch_now(running, orderly_end, hooks_.now())) hooks_.relaunch();
        lock.lock();
    }
}

}  // namespace varto::startup
