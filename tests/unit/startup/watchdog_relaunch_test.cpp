#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/startup/watchdog_relaunch.h"

namespace varto::startup {
namespace {

using namespace std::chrono_literals;

struct Look {
    std::chrono::seconds at;  // since the keeper began
    bool running;
    bool orderly_end;
    bool relaunch;            // expected
};

TEST(WatchdogRelaunchRule, ReplacesAnEndedWatchdogAtMostOnceAMinuteAndNeverDuringAnOrderlyEnd) {
    struct Scenario {
        const char* name;
        std::vector<Look> looks;
    };
    const Scenario scenarios[] = {
        {"killed after it was seen: replaced at once, then not again within a minute of that start",
         {{0s, true, false, false},
          {5s, false, false, true},
          {6s, false, false, false},
          {64s, false, false, false},
          {65s, false, false, true},
          {66s, true, false, false},
          {70s, false, false, false},
          {124s, false, false, false},
          {125s, false, false, true}}},
        {"never seen: the first one gets time to make its mutex",
         {{0s, false, false, false}, {4s, false, false, false}, {5s, false, false, true}, {6s, false, false, false}}},
        {"an older watchdog that watched this run gives up: replaced",
         {{1s, true, false, false}, {300s, true, false, false}, {301s, false, false, true}}},
        {"orderly end under way: the ended watchdog is not replaced",
         {{0s, true, false, false}, {5s, false, true, false}, {200s, false, true, false}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const SteadyTime began{};
        WatchdogRelaunchRule rule(began);
        for (const auto& look : scenario.looks)
            EXPECT_EQ(rule.relaunch_now(look.running, look.orderly_end, began + look.at), look.relaunch)
                << "look at " << look.at.count() << " s";
    }
}

// The thread asks the hooks and starts a watchdog through them; time is the test's own.
class KeeperWorld {
public:
    WatchdogKeeperHooks hooks() {
        WatchdogKeeperHooks h;
        h.watchdog_running = [this] { return running.load(); };
        h.orderly_end = [this] {
            note_look();
            return orderly_end.load();
        };
        h.relaunch = [this] { ++relaunches; };
        h.now = [this] { return SteadyTime{} + std::chrono::seconds(clock_seconds.load()); };
        return h;
    }
    // Waits until the thread has looked `more` times after the call.
    bool wait_for_looks(int more) {
        std::unique_lock lock(mutex_);
        const int target = looks_ + more;
        return changed_.wait_for(lock, 30s, [&] { return looks_ >= target; });
    }

    std::atomic<bool> running{true};
    std::atomic<bool> orderly_end{false};
    std::atomic<int> relaunches{0};
    std::atomic<long long> clock_seconds{0};

private:
    void note_look() {
        const std::lock_guard lock(mutex_);
        ++looks_;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int looks_ = 0;
};

TEST(WatchdogKeeper, StartsANewWatchdogThroughItsHooksOnlyOutsideAnOrderlyEnd) {
    KeeperWorld world;
    WatchdogKeeper keeper(world.hooks(), 1ms);
    ASSERT_TRUE(world.wait_for_looks(2));  // seen running

    world.orderly_end = true;
    world.running = false;
    world.clock_seconds = 30;
    ASSERT_TRUE(world.wait_for_looks(3));
    EXPECT_EQ(world.relaunches.load(), 0) << "a watchdog ending with the program's orderly end was replaced";

    world.orderly_end = false;
    ASSERT_TRUE(world.wait_for_looks(3));
    EXPECT_EQ(world.relaunches.load(), 1);
}

}  // namespace
}  // namespace varto::startup
