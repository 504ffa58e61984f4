#include "core/startup/watchdog_relaunch.h"

#include <utility>

namespace varto::startup {

bool WatchdogRelaunchRule::relaunch_now(bool watchdog_running, bool orderly_end, SteadyTime now) {
    if (orderly_end) return false;
    if (watchdog_running) {
        seen_running_ = true;
        return false;
    }
    // A start that gave no running watchdog is not repeated at once.
    if (!seen_running_ && now - started_at_ < WATCHDOG_APPEAR_GRACE) return false;
    if (relaunched_ && now - started_at_ < WATCHDOG_RELAUNCH_INTERVAL) return false;
    started_at_ = now;
    relaunched_ = true;
    seen_running_ = false;
    return true;
}

WatchdogKeeper::WatchdogKeeper(WatchdogKeeperHooks hooks) : hooks_(std::move(hooks)), rule_(hooks_.now()) {}

void WatchdogKeeper::look() {
    // The orderly end is asked first: no watchdog is looked for, or started, once it began.
    const bool orderly_end = hooks_.orderly_end();
    const bool running = !orderly_end && hooks_.watchdog_running();
    if (rule_.relaunch_now(running, orderly_end, hooks_.now())) hooks_.relaunch();
}

}  // namespace varto::startup
