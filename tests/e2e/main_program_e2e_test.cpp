// The real VartoFirewall.exe and the watchdog it starts, under Wine against the stand-in
// tools: the stored mode reaching the simulated firewall at start, the orderly quit from
// the window, and a killed run that the watchdog restores, restarts hidden and watches
// once more.
//
// Mode enforcement and the watchdog's restore both go through netsh and PowerShell; the
// COM firewall policy is used only for per-program rules set while the program runs,
// which these runs never ask for, so Wine's rule-less COM policy is not in the way.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_json.h"
#include "core/config/config_manager.h"
#include "core/config/seal_constants.h"
#include "core/firewall/rule_names.h"
#include "e2e_support.h"
#include "fail_safe_support.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The watchdog opens the running mutex this long after it starts, and once more this
// long after it restarted the program; a run that ends earlier is not watched.
constexpr auto WATCHDOG_START_DELAY = 3000ms;
constexpr auto WATCHDOG_REARM_DELAY = 5000ms;
// Slack on top of those delays for a loaded machine.
constexpr auto DELAY_SLACK = 1500ms;



std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class MainProgramE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(process_ids(MAIN_EXE).empty()) << "a main program of an earlier run still runs";
        ASSERT_TRUE(process_ids(WATCHDOG_EXE).empty()) << "a watchdog of an earlier run still runs";
        ASSERT_TRUE(file_exists(main_exe())) << main_exe();
        ASSERT_TRUE(file_exists(build_root() + "\\src\\" + WATCHDOG_EXE));
        ASSERT_TRUE(write_text(decision_program(), "MZ"));
    }

    void TearDown() override {
        EXPECT_TRUE(end_main_programs()) << "programs left running after the test";
    }

    std::string main_exe() const { return build_root() + "\\src\\" + MAIN_EXE; }
    std::string decision_program() const { return sandbox_.at("Editor.exe"); }
    std::string clean_exit_flag() const { return sandbox_.data_dir() + "\\clean_exit.flag"; }
    std::string decision_rule_name() const { return program_rule_name(decision_program(), RuleAction::Allow); }

    void seed_state(const json& state) { ASSERT_TRUE(sandbox_.write_state(state)); }

    // Written through the program's own store, so that its seal verifies when the
    // program loads it. Closing the window quits (instead of hiding it) so that the
    // window's own quit path is reachable from outside.
    void configure(const std::string& mode) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        const std::string program = decision_program();
        ASSERT_TRUE(config.modify([&](ConfigMap& data) {
            data["mode"] = mode;
            data["minimize_to_tray"] = false;
            data["strict_mode_rules"] = ConfigMap::object();
            data["strict_mode_rules"][program] = "allow";
        }));
    }

    // The watchdog the main program started; null when none appears.
    static std::unique_ptr<Program> wait_for_watchdog() {
        std::unique_ptr<Program> watchdog;
        wait_until(
            [&] {
                const auto ids = process_ids(WATCHDOG_EXE);
                if (ids.size() == 1) watchdog = Program::attach(ids.front());
                return watchdog != nullptr;
            },
            30s);
        return watchdog;
    }

    // True once `process` has lived `age`; false when it ended before.
    static bool wait_for_age(const Program& process, std::chrono::milliseconds age) {
        return wait_until(
                   [&] { return process.age() >= age || WaitForSingleObject(process.handle(), 0) == WAIT_OBJECT_0; },
                   age + 30s) &&
               WaitForSingleObject(process.handle(), 0) == WAIT_TIMEOUT;
    }

    static HWND wait_for_main_window(const Program& process) {
        HWND hwnd = nullptr;
        wait_until([&] { return (hwnd = main_window_of(process.id())) != nullptr; }, 60s);
        return hwnd;
    }

    bool strict_state_reached() const {
        const json state = sandbox_.state();
        return policy_everywhere(state, WINDOWS_DEFAULT_POLICY) &&
               sorted_rule_names(state) == sorted({"Keep me", decision_rule_name()});
    }

    bool sandbox_state_reached() const {
        const json state = sandbox_.state();
        return policy_everywhere(state, BLOCK_BOTH_POLICY) &&
               sorted_rule_names(state) ==
                   sorted({"Keep me", std::string(KILLSWITCH_IN_RULE), std::string(KILLSWITCH_OUT_RULE)});
    }

    // What windows mode leaves: the defaults, the sandbox's kill switch gone and its
    // three service rules in place.
    bool windows_mode_state_reached() const {
        const json state = sandbox_.state();
        const std::vector<std::string> names = sorted_rule_names(state);
        const auto has = [&](const std::string& name) { return std::count(names.begin(), names.end(), name) == 1; };
        return policy_everywhere(state, WINDOWS_DEFAULT_POLICY) && has("Keep me") && has("PelmorFirewall_Win_DNS") &&
               has("PelmorFirewall_Win_DHCP") && has("PelmorFirewall_Win_NTP") &&
               !has(std::string(KILLSWITCH_IN_RULE)) && !has(std::string(KILLSWITCH_OUT_RULE));
    }

    // Windows defaults with no rule of either prefix left; other rules stay.
    bool defaults_restored() const {
        const json state = sandbox_.state();
        return policy_everywhere(state, WINDOWS_DEFAULT_POLICY) && !has_system_rule(state) &&
               sorted_rule_names(state) == std::vector<std::string>{"Keep me"};
    }

    // What an earlier sandbox run left behind: both directions blocked, the kill switch
    // on, and a rule of somebody else that must survive everything.
    json sandbox_leftovers() const {
        return state_with(BLOCK_BOTH_POLICY, {rule(std::string(KILLSWITCH_OUT_RULE), "out", "block"),
                                              rule(std::string(KILLSWITCH_IN_RULE), "in", "block"),
                                              rule("Keep me", "out", "block")});
    }

    Sandbox sandbox_;
};

TEST_F(MainProgramE2E, StrictStartAppliesItsPolicyAndDecisionRuleAndStartsTheWatchdog) {
    seed_state(sandbox_leftovers());
    ASSERT_TRUE(write_text(clean_exit_flag(), "clean_exit"));  // stale, from an earlier run
    configure("strict");

    Program main_run(main_exe(), "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    ASSERT_TRUE(wait_until([&] { return strict_state_reached(); }, 90s)) << sandbox_.state().dump(1);

    // The stored decision's rule, exactly as the stand-in netsh recorded it.
    const json state = sandbox_.state();
    const auto decision = std::find_if(state["rules"].begin(), state["rules"].end(),
                                       [&](const json& r) { return r.value("name", "") == decision_rule_name(); });
    ASSERT_NE(decision, state["rules"].end());
    // Like Windows, the firewall names a netsh-made rule itself; netsh's name is its display name.
    json recorded = *decision;
    EXPECT_TRUE(recorded.contains("id"));
    recorded.erase("id");
    EXPECT_EQ(recorded, rule(decision_rule_name(), "out", "allow", decision_program()));

    // The watchdog still runs past its start delay: it found the running mutex.
    const auto watchdog = wait_for_watchdog();
    ASSERT_NE(watchdog, nullptr) << "the main program started no watchdog";
    EXPECT_TRUE(wait_for_age(*watchdog, WATCHDOG_START_DELAY + DELAY_SLACK)) << "the watchdog ended: no running mutex";
    EXPECT_EQ(process_ids(WATCHDOG_EXE).size(), 1u);

    const HWND window = wait_for_main_window(main_run);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window)) << "started without --minimized, the window shows";
    EXPECT_FALSE(file_exists(clean_exit_flag())) << "the stale clean-exit flag must be gone once the window exists";

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    ASSERT_TRUE(GetProcessMemoryInfo(main_run.handle(), &memory, sizeof(memory)));
    std::printf("[ MEASURE ] main program working set after start: %.1f MiB (peak %.1f MiB, private bytes %.1f MiB)\n",
                memory.WorkingSetSize / 1048576.0, memory.PeakWorkingSetSize / 1048576.0,
                memory.PagefileUsage / 1048576.0);
    std::fflush(stdout);
}

// Settings a program of the user writes after the first start: without a seal (anyone
// can), or sealed with the stand-in key (anyone can compute it) while it holds the key
// file open so that the run cannot read the real one. Neither may reach the firewall:
// the run takes the defaults (windows mode, which clears the sandbox leftovers and
// sets its own rules), and the forged program rule is nowhere.
TEST_F(MainProgramE2E, ForgedSettingsNeverReachTheFirewall) {
    enum class Forgery { Unsealed, StandInSealedWhileTheKeyIsHeld };
    for (const Forgery forgery : {Forgery::Unsealed, Forgery::StandInSealedWhileTheKeyIsHeld}) {
        SCOPED_TRACE(forgery == Forgery::Unsealed ? "unsealed" : "stand-in seal while the key file is held");
        seed_state(sandbox_leftovers());
        configure("windows");  // the first start has been: the key exists

        ConfigMap payload = ConfigMap::object();
        payload["mode"] = "strict";
        payload["strict_mode_rules"] = ConfigMap::object();
        payload["strict_mode_rules"][decision_program()] = "allow";
        std::string forged = payload.dump();
        win32::UniqueHandle key_holder;
        if (forgery == Forgery::StandInSealedWhileTheKeyIsHeld) {
            Win32Platform platform;
            SystemInfo& system = platform.get().system;
            const std::string stand_in =
                crypto::sha256(system.get_env("COMPUTERNAME").value_or("") + ":" +
                               system.get_env("USERNAME").value_or("") + ":" +
                               system.get_env("USERDOMAIN").value_or("") + std::string(FALLBACK_KEY_SUFFIX));
            forged = config_json::sealed_file_text(
                payload, to_hex(crypto::hmac_sha256(stand_in, config_json::canonical_text(payload))));
            const FolderResult keys = platform.get().protected_files.own_folder(std::string(KEY_FOLDER_NAME));
            ASSERT_TRUE(keys.path) << keys.error;
            key_holder.reset(CreateFileW(w(*keys.path + "\\" + std::string(KEY_FILE_NAME)).c_str(), GENERIC_READ, 0,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(key_holder) << "the key file cannot be held";
        }
        const std::string config_file = sandbox_.data_dir() + "\\" + std::string(CONFIG_FILE_NAME);
        ASSERT_TRUE(write_text(config_file, forged));

        {
            Program main_run(main_exe(), "");
            ASSERT_TRUE(main_run.started()) << main_run.error();
            EXPECT_TRUE(wait_until([&] { return windows_mode_state_reached(); }, 90s)) << sandbox_.state().dump(1);
            ASSERT_NE(wait_for_main_window(main_run), nullptr);
            const std::vector<std::string> names = sorted_rule_names(sandbox_.state());
            EXPECT_EQ(std::count(names.begin(), names.end(), decision_rule_name()), 0);
            // Without its key the run writes nothing at all; a tampered file is otherwise
            // overwritten, as ever, by the next save.
            if (forgery == Forgery::StandInSealedWhileTheKeyIsHeld) {
                EXPECT_EQ(read_text(config_file), forged);
            }
        }
        ASSERT_TRUE(wait_until(
            [] {
                for (const char* exe : {WATCHDOG_EXE, MAIN_EXE})
                    for (DWORD id : process_ids(exe))
                        if (auto process = Program::attach(id)) process->kill();
                return process_ids(WATCHDOG_EXE).empty() && process_ids(MAIN_EXE).empty();
            },
            30s));
    }
}

TEST_F(MainProgramE2E, OrderlyQuitWritesTheFlagAndTheWatchdogRestoresWithoutRestarting) {
    seed_state(sandbox_leftovers());
    configure("strict");

    Program main_run(main_exe(), "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    ASSERT_TRUE(wait_until([&] { return strict_state_reached(); }, 90s)) << sandbox_.state().dump(1);
    const auto watchdog = wait_for_watchdog();
    ASSERT_NE(watchdog, nullptr);
    ASSERT_TRUE(wait_for_age(*watchdog, WATCHDOG_START_DELAY + DELAY_SLACK));
    const HWND window = wait_for_main_window(main_run);
    ASSERT_NE(window, nullptr);

    // Closing the window quits with this configuration: the same path as the tray's Exit.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    std::string flag_text;
    EXPECT_TRUE(wait_until(
        [&] {
            flag_text = read_text(clean_exit_flag());
            return !flag_text.empty();
        },
        30s, 20ms))
        << "no clean-exit flag seen";
    EXPECT_EQ(flag_text, "clean_exit");
    EXPECT_EQ(main_run.wait(60s), 0u);

    EXPECT_EQ(watchdog->wait(90s), 0u);
    EXPECT_TRUE(defaults_restored()) << sandbox_.state().dump(1);
    EXPECT_EQ(watchdog_sweeps(sandbox_.state()), 1);
    EXPECT_FALSE(file_exists(clean_exit_flag())) << "the watchdog deletes the flag after an orderly end";
    EXPECT_EQ(process_ids(MAIN_EXE), std::vector<DWORD>{}) << "an orderly end must not be restarted";
}

// Positions in the stand-in tools' log of the clean-up's first command (a single netsh
// run), and of the scripts that add rules.
struct CleanupTrail {
    std::vector<std::size_t> cleanups;
    std::vector<std::size_t> rule_scripts;
};

CleanupTrail cleanup_trail(const json& state) {
    CleanupTrail trail;
    const json log = state.value("log", json::array());
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].value("tool", "") != "netsh") continue;
        std::string line;
        for (const auto& arg : log[i].value("args", json::array()))
            if (arg.is_string()) line += (line.empty() ? "" : " ") + arg.get<std::string>();
        if (line == "advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound") trail.cleanups.push_back(i);
        if (log[i].contains("script") && log[i]["script"].dump().find("add rule") != std::string::npos)
            trail.rule_scripts.push_back(i);
    }
    return trail;
}

// Holds the stand-in tools' state lock: every tool run waits (up to its deadline)
// until it is let go.
class HeldStateLock {
public:
    explicit HeldStateLock(const std::string& state_path)
        : file_(CreateFileW(win32::wide(state_path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        OVERLAPPED at{};
        held_ = file_ != INVALID_HANDLE_VALUE && LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    }
    ~HeldStateLock() {
        release();
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    HeldStateLock(const HeldStateLock&) = delete;
    HeldStateLock& operator=(const HeldStateLock&) = delete;
    bool held() const { return held_; }
    void release() {
        OVERLAPPED at{};
        if (held_) UnlockFileEx(file_, 0, 1, 0, &at);
        held_ = false;
    }

private:
    HANDLE file_;
    bool held_ = false;
};

// No watchdog beside the program: what the firewall holds at the end is the program's
// own doing. The stored sandbox mode is being applied (its netsh waits for the state
// lock) when the quit comes.
TEST_F(MainProgramE2E, QuitDuringASandboxApplicationLeavesTheDefaultsWithoutAWatchdog) {
    seed_state(state_with(WINDOWS_DEFAULT_POLICY, {rule("Keep me", "out", "block")}));
    configure("sandbox");
    const std::string lone_exe = sandbox_.at(MAIN_EXE);
    ASSERT_TRUE(copy_file(main_exe(), lone_exe));

    HeldStateLock state_lock(sandbox_.state_path());
    ASSERT_TRUE(state_lock.held());
    Program main_run(lone_exe, "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    ASSERT_TRUE(wait_until([] { return !process_ids("netsh.exe").empty(); }, 60s)) << "no mode application started";
    const HWND window = wait_for_main_window(main_run);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_TRUE(wait_until([&] { return file_exists(clean_exit_flag()); }, 30s, 20ms)) << "the quit did not begin";
    state_lock.release();

    EXPECT_EQ(main_run.wait(90s), 0u);
    EXPECT_TRUE(process_ids(WATCHDOG_EXE).empty());
    const json state = sandbox_.state();
    EXPECT_TRUE(policy_everywhere(state, WINDOWS_DEFAULT_POLICY)) << state.dump(1);
    EXPECT_EQ(sorted_rule_names(state), std::vector<std::string>{"Keep me"}) << state.dump(1);
    // The clean-up ran twice: from the window's quit and from the termination hook,
    // and no rules were added after the first.
    const CleanupTrail trail = cleanup_trail(state);
    ASSERT_EQ(trail.cleanups.size(), 2u) << state.dump(1);
    for (const std::size_t script : trail.rule_scripts) EXPECT_LT(script, trail.cleanups.front()) << state.dump(1);
}

TEST_F(MainProgramE2E, KilledRunIsRestoredRestartedHiddenAndRestoredOnceMore) {
    // Windows defaults with a leftover service rule of an earlier windows-mode run.
    seed_state(state_with(WINDOWS_DEFAULT_POLICY, {rule(std::string(WIN_DNS_RULE), "out", "allow"),
                                                   rule("Keep me", "out", "block")}));
    // A stale flag must not make the kill below look like an orderly end.
    ASSERT_TRUE(write_text(clean_exit_flag(), "clean_exit"));
    configure("sandbox");

    Program first_run(main_exe(), "");
    ASSERT_TRUE(first_run.started()) << first_run.error();
    ASSERT_TRUE(wait_until([&] { return sandbox_state_reached(); }, 90s)) << sandbox_.state().dump(1);
    const HWND first_window = wait_for_main_window(first_run);
    ASSERT_NE(first_window, nullptr);
    EXPECT_TRUE(IsWindowVisible(first_window));
    const auto watchdog = wait_for_watchdog();
    ASSERT_NE(watchdog, nullptr);
    ASSERT_TRUE(wait_for_age(*watchdog, WATCHDOG_START_DELAY + DELAY_SLACK));

    const auto killed_at = std::chrono::steady_clock::now();
    first_run.kill();
    ASSERT_TRUE(wait_until([&] { return defaults_restored(); }, 90s, 20ms)) << sandbox_.state().dump(1);
    const auto restored_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    // The kill-switch rules go by name before the closing sweep over both prefixes.
    EXPECT_TRUE(wait_until([&] { return watchdog_sweeps(sandbox_.state()) == 1; }, 60s, 20ms));
    const auto swept_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    std::printf("[ MEASURE ] main program killed -> defaults restored in the firewall state: %lld ms"
                " (whole restore sequence done: %lld ms)\n",
                static_cast<long long>(restored_after.count()), static_cast<long long>(swept_after.count()));
    std::fflush(stdout);

    // The restarted run applies the stored mode again, hidden.
    std::unique_ptr<Program> second_run;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto ids = process_ids(MAIN_EXE);
            if (ids.size() == 1 && ids.front() != first_run.id()) second_run = Program::attach(ids.front());
            return second_run != nullptr;
        },
        60s))
        << "the watchdog did not start the program again";
    ASSERT_TRUE(wait_until([&] { return sandbox_state_reached(); }, 90s)) << sandbox_.state().dump(1);
    const HWND second_window = wait_for_main_window(*second_run);
    ASSERT_NE(second_window, nullptr);
    EXPECT_FALSE(IsWindowVisible(second_window)) << "the restart runs with --minimized";

    ASSERT_TRUE(wait_for_age(*second_run, WATCHDOG_REARM_DELAY + DELAY_SLACK));
    second_run->kill();
    EXPECT_EQ(watchdog->wait(90s), 0u);
    EXPECT_TRUE(defaults_restored()) << sandbox_.state().dump(1);
    EXPECT_EQ(watchdog_sweeps(sandbox_.state()), 2);
    EXPECT_EQ(process_ids(MAIN_EXE), std::vector<DWORD>{}) << "the program is restarted only once";
}

}  // namespace
}  // namespace varto::e2e
