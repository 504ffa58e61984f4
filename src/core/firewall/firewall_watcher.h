// FirewallWatcher: keeps the firewall as the mode set it. It sleeps on the firewall
// store's change notification (no timer while nothing changes), waits for 500 ms of
// quiet after a change, compares the store with what the mode requires, restores what
// is ours and reports what it found, one report per burst.
//
// Our own changes never count: a comparison is made only when no change of ours ran
// while the store was read, and is dropped (and made again once quiet) otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/defense/clock.h"
#include "core/firewall/firewall_comparison.h"
#include "core/firewall/restore_limit.h"
#include "platform/firewall_store.h"

namespace varto {

inline constexpr std::chrono::milliseconds WATCH_QUIET_TIME{500};

// Whether a change of ours runs, and how many have ended: a comparison stands only
// when this did not move while it was made.
struct OwnChangeStamp {
    bool running = false;
    std::uint64_t ended = 0;
    bool operator==(const OwnChangeStamp&) const = default;
};

// What the watcher needs of the firewall manager.
class WatchedFirewall {
public:
    virtual ~WatchedFirewall() = default;
    virtual FirewallExpectation expectation() = 0;
    virtual OwnChangeStamp own_change_stamp() = 0;
    // Makes the rule or profile of `finding` again, unless a mode other than `epoch`'s
    // has been applied meanwhile. True when it worked.
    virtual bool restore(const Finding& finding, std::uint64_t epoch) = 0;
};

// "Firewall as set" on the overview.
struct WatchStatus {
    std::size_t restored = 0;
    std::vector<std::string> stopped;  // items no longer restored ("rule X", "profile domain")
};
std::string firewall_as_set_text(const WatchStatus& status);

struct WatchReports {
    // One call per burst that found something, with its lines in order; on the
    // watcher's thread.
    std::function<void(const std::vector<std::string>& lines)> burst;
};

class FirewallWatcher {
public:
    FirewallWatcher(FirewallStore& store, WatchedFirewall& firewall, Clock& clock, WatchReports reports);
    ~FirewallWatcher();
    FirewallWatcher(const FirewallWatcher&) = delete;
    FirewallWatcher& operator=(const FirewallWatcher&) = delete;

    // Starts the watching thread; a second call does nothing.
    void start();
    // Stops the store's wait and joins the thread.
    void stop();

    // One comparison and its consequences, as the thread makes it after a quiet spell;
    // false when a change of ours ran meanwhile and the comparison was dropped.
    bool check_now();
    WatchStatus status() const;

private:
    void run();
    // Waits until the store has been quiet for WATCH_QUIET_TIME; false once stopped.
    bool wait_for_quiet();

    FirewallStore& store_;
    WatchedFirewall& firewall_;
    Clock& clock_;
    WatchReports reports_;

    mutable std::mutex mutex_;
    RestoreLimit limit_;
    std::uint64_t epoch_ = 0;
    bool have_epoch_ = false;
    std::set<std::string> reported_foreign_;
    std::size_t restored_ = 0;

    std::thread thread_;
};

}  // namespace varto
