// The fail-safe against an ordinary program of the user that tries to switch it off
// with what anyone can create: the watchdog's and the main program's mutex names taken
// first, a folder named like the clean-exit flag in the data folder, a window of the
// main program's class. Under Wine, with the real programs and the stand-in tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <windows.h>

#include "core/firewall/rule_names.h"
#include "fail_safe_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class FailSafeAttackE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(process_ids(MAIN_EXE).empty()) << "a main program of an earlier run still runs";
        ASSERT_TRUE(process_ids(WATCHDOG_EXE).empty()) << "a watchdog of an earlier run still runs";
    }
    void TearDown() override {
        EXPECT_TRUE(end_main_programs_and_watchdogs(30s)) << "programs left running after the test";
    }
    static bool mutex_exists(const wchar_t* name) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
        if (mutex) CloseHandle(mutex);
        return mutex != nullptr;
    }
    // The attacker, started with `arguments`, once it holds both mutex names.
    std::unique_ptr<Program> start_attacker(const std::string& arguments) {
        auto attacker = std::make_unique<Program>(build_root() + "\\tests\\e2e\\fail_safe_attacker.exe",
                                                  "--mutex VartoFirewallWatchdogMutex --mutex VartoFirewallRunningMutex " +
                                                      arguments);
        EXPECT_TRUE(attacker->started()) << attacker->error();
        EXPECT_TRUE(wait_until(
            [] { return mutex_exists(L"VartoFirewallWatchdogMutex") && mutex_exists(L"VartoFirewallRunningMutex"); },
            30s));
        return attacker;
    }
    std::string flag_folder() const { return sandbox_.data_dir() + "\\clean_exit.flag"; }
    bool sandbox_mode_applied() const { return e2e::sandbox_mode_applied(sandbox_.state(), "Keep me"); }

    Sandbox sandbox_;
};

TEST_F(FailSafeAttackE2E, TakenNamesAndAFlagFolderLeaveTheFailSafeWhole) {
    ASSERT_TRUE(sandbox_.write_state(state_with(WINDOWS_DEFAULT_POLICY, {rule("Keep me", "out", "block")})));
    ASSERT_TRUE(store_mode("sandbox"));
    const auto attacker = start_attacker("--folder \"" + flag_folder() + "\"");
    ASSERT_TRUE(wait_until([&] { return GetFileAttributesW(w(flag_folder()).c_str()) != INVALID_FILE_ATTRIBUTES; }, 30s));

    Program main_run(build_root() + "\\src\\" + MAIN_EXE, "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    // The watchdog finds its mutex name taken by a program that is not ours, says so,
    // and watches anyway.
    const std::string log = sandbox_.data_dir() + "\\varto.log";
    EXPECT_TRUE(wait_until([&] { return read_text(log).find("[SECURITY ALERT] The watchdog's mutex") != std::string::npos; },
                           60s))
        << read_text(log);
    ASSERT_TRUE(wait_until([&] { return sandbox_mode_applied(); }, 90s)) << sandbox_.state().dump(1);
    ASSERT_TRUE(wait_until([&] { return main_window_of(main_run.id()) != nullptr; }, 60s));
    auto watchdog = wait_for_watchdog(0, 30s);
    ASSERT_NE(watchdog, nullptr) << "no watchdog runs beside the main program";

    const DWORD killed_id = main_run.id();
    const auto killed_at = Clock::now();
    main_run.kill();
    std::optional<std::chrono::milliseconds> back_after;
    json state;
    ASSERT_TRUE(wait_until(
        [&] {
            state = sandbox_.state();
            if (!at_windows_defaults(state)) return false;
            if (!back_after) back_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed_at);
            return restore_ran_last(state);
        },
        60s, 20ms))
        << state.dump(1);
    // How long it took is the soak's to measure (scripts/soak); here it is reported only.
    RecordProperty("defaults_back_ms", std::to_string(back_after->count()));
    std::printf("fail-safe attack: Windows' defaults back %lld ms after the kill\n",
                static_cast<long long>(back_after->count()));
    EXPECT_EQ(sorted_rule_names(state), std::vector<std::string>{"Keep me"});

    // The end was not orderly, whatever the folder in the data folder says: the program
    // is started again.
    std::unique_ptr<Program> restarted;
    EXPECT_TRUE(wait_until(
        [&] {
            for (DWORD id : process_ids(MAIN_EXE))
                if (id != killed_id && (restarted = Program::attach(id))) return true;
            return false;
        },
        60s))
        << "the main program was not started again";
}

TEST_F(FailSafeAttackE2E, EndingForSetupNeitherAsksNorWaitsForOtherProgramsWindowsAndMutexes) {
    const auto attacker = start_attacker("--window");
    ASSERT_TRUE(wait_until([] { return FindWindowW(L"VartoFirewallMainWindow", nullptr) != nullptr; }, 30s));
    Program ending(build_root() + "\\src\\" + WATCHDOG_EXE, "--end-program");
    ASSERT_TRUE(ending.started()) << ending.error();
    // Waiting for the attacker would take the whole two minutes and end with 1.
    EXPECT_EQ(ending.wait(60s), std::optional<DWORD>(0));
    EXPECT_EQ(WaitForSingleObject(attacker->handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the other program was ended";
}

}  // namespace
}  // namespace varto::e2e
