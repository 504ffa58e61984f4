// Keeps a fail-safe beside the running main program: when the watchdog it started ends
// (killed, crashed, or an older watchdog that watched this run gave up), a new one is
// started, at most once a minute and never once an orderly end has begun.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace varto::startup {

using SteadyTime = std::chrono::steady_clock::time_point;

// The watchdog's own mutex: while it exists, a watchdog watches this run (the first one
// to start holds it, and later ones end at once).
inline constexpr const char* WATCHDOG_MUTEX_NAME = "VartoFirewallWatchdogMutex";
// Least time between two starts of a new watchdog: one that ends at once every time
// must not turn into a stream of processes.
inline constexpr std::chrono::seconds WATCHDOG_RELAUNCH_INTERVAL{60};
// How long a watchdog that was never seen may take to appear before its absence counts.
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

// The looking thread. Every hook is called on it; `relaunch` starts a watchdog and
// never fails outward.
struct WatchdogKeeperHooks {
    std::function<bool()> watchdog_running;
    std::function<bool()> orderly_end;
    std::function<void()> relaunch;
    std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
};

class WatchdogKeeper {
public:
    explicit WatchdogKeeper(WatchdogKeeperHooks hooks,
                            std::chrono::milliseconds look_interval = WATCHDOG_LOOK_INTERVAL);
    // Stops the looking and waits for a look in progress.
    ~WatchdogKeeper();
    WatchdogKeeper(const WatchdogKeeper&) = delete;
    WatchdogKeeper& operator=(const WatchdogKeeper&) = delete;

private:
    void run();

    WatchdogKeeperHooks hooks_;
    std::chrono::milliseconds look_interval_;
    WatchdogRelaunchRule rule_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace varto::startup
