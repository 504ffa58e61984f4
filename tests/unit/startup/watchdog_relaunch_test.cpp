/*
 * Drives the relaunch rule and the keeper with a made-up clock, so minutes pass without any
 * waiting. The first test gives each scenario its own WatchdogRelaunchRule, feeds it looks in time
 * order and compares every verdict. The second test hands a WatchdogKeeper four hooks that read or
 * change local variables, and counts the relaunch calls. The verdicts depend on earlier looks, so
 * the looks of one scenario have to run in order on one object.
 */
#include <gtest/gtest.h>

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
    // In the first scenario the start at 5 s rules out 6 s and 64 s (59 s later) and permits 65 s,
    // exactly 60 s later. Seeing the new watchdog run at 66 s does not shorten the wait: the next
    // start comes at 65 + 60 = 125 s.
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

// A look asks the hooks and starts a watchdog through them; time is the test's own.
TEST(WatchdogKeeper, StartsANewWatchdogThroughItsHooksOnlyOutsideAnOrderlyEnd) {
    bool running = true, orderly_end = false;
    long long clock_seconds = 0;
    int relaunches = 0;
    WatchdogKeeperHooks hooks;
    hooks.watchdog_running = [&] { return running; };
    hooks.orderly_end = [&] { return orderly_end; };
    hooks.relaunch = [&] { ++relaunches; };
    hooks.now = [&] { return SteadyTime{} + std::chrono::seconds(clock_seconds); };
    // The hooks hold references to the locals above, which therefore have to outlive the keeper.
    WatchdogKeeper keeper(std::move(hooks));
    keeper.look();  // seen running

    orderly_end = true;
    running = false;
    clock_seconds = 30;
    keeper.look();
    keeper.look();
    EXPECT_EQ(relaunches, 0) << "a watchdog ending with the program's orderly end was replaced";

    orderly_end = false;
    // The clock still stands at 30 s: the first look relaunches, the second falls within the same
    // minute, so the count is 1 and not 2.
    keeper.look();
    keeper.look();
    EXPECT_EQ(relaunches, 1);
}

}  // namespace
}  // namespace varto::startup
