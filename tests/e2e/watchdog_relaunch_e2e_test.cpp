// A killed watchdog under Wine: the running main program starts a new one, and the new
// one is a whole fail-safe (it restores the firewall when the main program is killed).
#include <gtest/gtest.h>
#include <windows.h>

#include "core/firewall/rule_names.h"
#include "fail_safe_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The watchdog opens the running mutex this long after it starts; slack for a loaded machine.
constexpr auto WATCHDOG_WATCHES_AFTER = 3000ms + 1500ms;

// Runs the real main program and its watchdog. Both are found by executable name, so the fixture
// insists that none runs before a test and ends those left after it.
class WatchdogRelaunchE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(process_ids(MAIN_EXE).empty()) << "a main program of an earlier run still runs";
        ASSERT_TRUE(process_ids(WATCHDOG_EXE).empty()) << "a watchdog of an earlier run still runs";
    }
    void TearDown() override {
        EXPECT_TRUE(end_main_programs_and_watchdogs(30s)) << "programs left running after the test";
    }
    // True if the process is still running once it is `age` old. An exit also ends the wait, so a
    // process that died early fails at once rather than after age + 30s; the second check of the
    // handle tells the two outcomes apart.
    static bool lived(const Program& process, std::chrono::milliseconds age) {
        return wait_until([&] { return process.age() >= age || WaitForSingleObject(process.handle(), 0) == WAIT_OBJECT_0; },
                          age + 30s) &&
               WaitForSingleObject(process.handle(), 0) == WAIT_TIMEOUT;
    }
    bool sandbox_mode_applied() const { return e2e::sandbox_mode_applied(sandbox_.state(), "Keep me"); }

    Sandbox sandbox_;
};

TEST_F(WatchdogRelaunchE2E, KilledWatchdogIsReplacedAndTheNewOneRestoresAfterTheProgramIsKilled) {
    ASSERT_TRUE(sandbox_.write_state(state_with(WINDOWS_DEFAULT_POLICY, {rule("Keep me", "out", "block")})));
    ASSERT_TRUE(store_mode("sandbox"));
    Program main_run(build_root() + "\\src\\" + MAIN_EXE, "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    // The firewall must have left the Windows defaults before anything is killed; otherwise the
    // defaults checked at the end could simply be the starting state.
    ASSERT_TRUE(wait_until([&] { return sandbox_mode_applied(); }, 90s)) << sandbox_.state().dump(1);
    ASSERT_TRUE(wait_until([&] { return main_window_of(main_run.id()) != nullptr; }, 60s));

    auto first = wait_for_watchdog(0, 30s);
    ASSERT_NE(first, nullptr) << "the main program started no watchdog";
    // At 4500 ms of age (3000 + 1500 slack) the first watchdog should already be watching, so the
    // kill hits a working one.
    ASSERT_TRUE(lived(*first, WATCHDOG_WATCHES_AFTER));
    const DWORD first_id = first->id();
    first->kill();

    auto second = wait_for_watchdog(first_id, 60s);
    ASSERT_NE(second, nullptr) << "no new watchdog after the first was killed";
    ASSERT_TRUE(lived(*second, WATCHDOG_WATCHES_AFTER)) << "the new watchdog ended: it found nothing to watch";
    EXPECT_EQ(process_ids(WATCHDOG_EXE).size(), 1u);

    main_run.kill();
    EXPECT_TRUE(wait_until([&] { return restore_ran_last(sandbox_.state()); }, 60s, 20ms));
    const json state = sandbox_.state();
    // The log covers the whole test, so one sweep also means that replacing the first watchdog
    // triggered no restore of its own.
    EXPECT_EQ(watchdog_sweeps(state), 1);
    EXPECT_TRUE(at_windows_defaults(state)) << state.dump(1);
    EXPECT_EQ(sorted_rule_names(state), std::vector<std::string>{"Keep me"});
}

}  // namespace
}  // namespace varto::e2e
