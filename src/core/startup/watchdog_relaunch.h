// Keeps a fail-safe beside the running main program: when the watchdog it started ends
// (killed, crashed, or an older watchdog that watched this run gave up), a new one is
// started, at most once a minute and never once an orderly end has begun.
#pragma once

#include <chrono>
#include <functional>

namespace varto::startup {

using SteadyTime = std::chrono::steady_clock::time_point;

// Least time between two starts of a new watchdog: one that ends at once every time
// must not turn into a stream of processes.
inline constexpr std::chrono::seconds WATCHDOG_RELAUNCH_INTERVAL{60};
// How long a watchdog that was never seen running may take before its absence counts.
inline constexpr std::chrono::seconds WATCHDOG_APPEAR_GRACE{5};
inline constexpr std::chrono::milliseconds WATCHDOG_LOOK_INTERVAL{1000};

// What one look decides, kept apart from the thread so that its timing is tested with
// made-up times.
class WatchdogRelaunchRule {
public:
    // `watchdog_started_at`: when this program last started a watchdog (or began looking).
    explicit WatchdogRelaunchRule(SteadyTime watchdog_started_at) : started_at_(watchdog_started_at) {}
    // True when a new watchdog is to be started now; the start counts from `now`.
    bool relaunch_now(bool watchdog_running, bool orderly_end, SteadyTime now);

private:
    SteadyTime started_at_;
    bool relaunched_ = false;
    bool seen_running_ = false;
};

// Every hook is called by `WatchdogKeeper::look`; `relaunch` starts a watchdog and
// never fails outward.
struct WatchdogKeeperHooks {
    std::function<bool()> watchdog_running;
    std::function<bool()> orderly_end;
    std::function<void()> relaunch;
    std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// The keeper owns no thread: whoever drives it (the window's timer) calls `look` every
// WATCHDOG_LOOK_INTERVAL on one thread.
class WatchdogKeeper {
public:
    explicit WatchdogKeeper(WatchdogKeeperHooks hooks);
    // Asks the hooks and starts a new watchdog through them when the rule says so.
    void look();

private:
    WatchdogKeeperHooks hooks_;
    WatchdogRelaunchRule rule_;
};

}  // namespace varto::startup
