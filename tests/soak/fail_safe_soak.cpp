// The fail-safe under repeated kills, under Wine against the stand-in tools. The main
// program is killed at random moments (during its start-up, in the middle of a mode
// batch, idle, with a connection prompt open), and its watchdog is killed while it
// runs. After each kill of the main program the simulated firewall must come back to
// Windows' defaults with no rule of ours; the time that takes is measured from the kill.
//
// Short by default, so that it runs with the other tests; scripts/soak runs the long
// form through VARTO_SOAK_MAIN_KILLS, VARTO_SOAK_WATCHDOG_KILLS and VARTO_SOAK_SEED.
// The seed is printed: the same seed gives the same moments and delays again.
//
// The program under test is the build with the simulated socket table (so that a
// connection of a live test process raises a prompt), copied with the watchdog and the
// images into a folder of its own under the name the watchdog restarts.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fail_safe_support.h"
#include "platform/files.h"
#include "platform/win32/win32_text.h"
#include "ui/model/connection_prompts.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A restore that has not happened by then is a failure, not a slow restore.
constexpr auto RESTORE_DEADLINE = 60s;
// The watchdog opens the running mutex this long after it started; slack for a loaded machine.
constexpr auto WATCHDOG_WATCHES_AFTER = 3000ms + 1500ms;

enum class Moment { StartUp, ModeBatch, Idle, PromptOpen };
constexpr Moment MOMENTS[] = {Moment::StartUp, Moment::ModeBatch, Moment::Idle, Moment::PromptOpen};

const char* moment_name(Moment moment) {
    switch (moment) {
        case Moment::StartUp: return "start-up";
        case Moment::ModeBatch: return "mode batch";
        case Moment::Idle: return "idle";
        case Moment::PromptOpen: return "prompt open";
    }
    return "?";
}

long long setting(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end && *end == '\0' && value >= 0 ? value : fallback;
}

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Figures {
    std::vector<long long> values;
    // Nearest rank: the smallest value with at least `share` of the values at or below it.
    long long rank(double share) const {
        if (values.empty()) return 0;
        std::vector<long long> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto index = static_cast<std::size_t>(std::max(1.0, share * sorted.size() + 0.999999)) - 1;
        return sorted[std::min(index, sorted.size() - 1)];
    }
    std::string line() const {
        if (values.empty()) return "none";
        return "median " + std::to_string(rank(0.5)) + " ms, p95 " + std::to_string(rank(0.95)) + " ms, max " +
               std::to_string(rank(1.0)) + " ms";
    }
};

// Under Wine, a process whose parent was killed in the middle of starting it stays
// half-started for ever: listed, with no module loaded, never running a line of its own.
// One listed this long without a module is not counted; a process just starting is.
constexpr auto HALF_STARTED_AFTER = 10s;

bool half_started(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!process) return false;
    HMODULE module = nullptr;
    DWORD needed = 0;
    const bool loaded = EnumProcessModules(process, &module, sizeof(module), &needed) && needed > 0;
    const bool old = process_age(process) >= HALF_STARTED_AFTER;
    CloseHandle(process);
    return !loaded && old;
}

bool running(const char* exe) {
    const std::vector<DWORD> ids = process_ids(exe);
    return std::any_of(ids.begin(), ids.end(), [](DWORD id) { return !half_started(id); });
}

bool watchdog_mutex_exists() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"VartoFirewallWatchdogMutex");
    if (mutex) CloseHandle(mutex);
    return mutex != nullptr;
}

// Nothing of ours is left that could still change the firewall. A watchdog process
// without its mutex never watches: under Wine, one whose start the kill interrupted
// stays half-started for ever (as do the tools the killed program was starting).
bool all_quiet() {
    return !running(MAIN_EXE) && !watchdog_mutex_exists() && !running("netsh.exe") && !running("powershell.exe");
}

std::string still_running() {
    std::string names;
    for (const char* exe : {MAIN_EXE, WATCHDOG_EXE, "netsh.exe", "powershell.exe"})
        if (running(exe)) names += std::string(names.empty() ? "" : ", ") + exe;
    if (watchdog_mutex_exists()) names += std::string(names.empty() ? "" : ", ") + "(watchdog mutex)";
    return names.empty() ? "nothing" : names;
}

// Dated years back: a program just written into a temporary folder is taken for a
// threat, and a threat is ended without a prompt.
bool make_old(const std::string& path) {
    HANDLE file = CreateFileW(win32::wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME when{2020, 1, 3, 1, 12, 0, 0, 0};
    FILETIME old{};
    const bool ok = SystemTimeToFileTime(&when, &old) && SetFileTime(file, &old, &old, &old);
    CloseHandle(file);
    return ok;
}

class FailSafeSoak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(running(MAIN_EXE)) << "a main program of an earlier run still runs";
        ASSERT_FALSE(running(WATCHDOG_EXE)) << "a watchdog of an earlier run still runs";
        const std::string root = build_root();
        ASSERT_TRUE(CreateDirectoryW(win32::wide(sandbox_.at("app")).c_str(), nullptr));
        ASSERT_TRUE(copy_file(root + "\\simnet\\VartoFirewallSimNet.exe", main_exe()));
        ASSERT_TRUE(copy_file(root + "\\src\\" + WATCHDOG_EXE, sandbox_.at("app\\") + WATCHDOG_EXE));
        // The stand-in main program's build puts the images beside it, as the real one's does.
        ASSERT_TRUE(files::copy_folder(root + "\\simnet\\assets", sandbox_.at("app\\assets")));
        ASSERT_TRUE(write_text(editor(), "MZ"));
        ASSERT_TRUE(copy_file(root + "\\tests\\e2e\\waiting_program.exe", fetcher_exe()) && make_old(fetcher_exe()));
    }
    void TearDown() override {
        EXPECT_TRUE(end_main_programs_and_watchdogs(30s)) << "programs left running after the soak";
    }

    std::string main_exe() const { return sandbox_.at("app\\") + MAIN_EXE; }
    std::string editor() const { return sandbox_.at("Editor.exe"); }
    std::string fetcher_exe() const { return sandbox_.at("fetcher.exe"); }

    long long random_ms(long long low, long long high) {
        return std::uniform_int_distribution<long long>(low, high)(random_);
    }

    // A new main program on a firewall at Windows' defaults, with nothing of an earlier
    // run left. With a prompt wanted, strict mode and one connection of an unknown program.
    bool start_fresh(bool with_prompt) {
        if (!end_main_programs_and_watchdogs(30s)) return false;
        fetcher_.reset();
        run_.reset();
        json state = state_with(WINDOWS_DEFAULT_POLICY, {rule("Keep me", "out", "block")});
        if (with_prompt) {
            fetcher_ = std::make_unique<Program>(fetcher_exe(), "");
            if (!fetcher_->started()) return false;
            state["sockets"] = json::array({{{"local_address", "10.0.0.5"}, {"local_port", 50100},
                                            {"remote_address", "93.184.216.34"}, {"remote_port", 443},
                                            {"pid", fetcher_->id()}, {"protocol", "tcp"}, {"state", "ESTABLISHED"}}});
        }
        if (!sandbox_.write_state(state)) return false;
        // Both modes leave rules of ours: the kill switch, or the stored decision's rule.
        if (!store_mode(with_prompt ? "strict" : "sandbox", editor())) return false;
        run_ = std::make_unique<Program>(main_exe(), "");
        return run_->started();
    }

    bool mode_applied() const {
        const json state = sandbox_.state();
        return has_system_rule(state) && !running("netsh.exe");
    }

    // Waits for the moment, then the random part of the delay. False when the moment
    // never came (the kill still happens, and is counted apart).
    bool wait_for(Moment moment, Program& target, long long& delay_ms) {
        bool came = true;
        switch (moment) {
            case Moment::StartUp:
                delay_ms = random_ms(0, 4000);
                return wait_until([&] { return target.age() >= std::chrono::milliseconds(delay_ms); }, 30s, 5ms);
            case Moment::ModeBatch:
                delay_ms = random_ms(0, 1500);  // anywhere in the batch, its later scripts included
                came = wait_until([] { return running("netsh.exe"); }, 60s, 5ms);
                break;
            case Moment::Idle:
                delay_ms = random_ms(0, 3000);
                came = wait_until([&] { return mode_applied() && main_window_of(target.id()) != nullptr; }, 90s);
                break;
            case Moment::PromptOpen: {
                delay_ms = random_ms(0, 1000);
                const std::wstring title = win32::wide(ui::prompt_look(ui::PromptStyle::ClassicAlert).window_title);
                came = wait_until(
                    [&] {
                        HWND alert = FindWindowW(nullptr, title.c_str());
                        return alert && IsWindowVisible(alert);
                    },
                    90s, 20ms);
                break;
            }
        }
        Sleep(static_cast<DWORD>(delay_ms));  // the random moment itself, not a wait for a condition
        return came;
    }

    // Kills `target` and waits until the firewall is at Windows' defaults and nothing
    // can change it any more: either a watchdog's restore ran last of all the tools, or
    // nothing of ours runs. Returns the time from the kill to the last arrival at the
    // defaults, or nullopt when that did not happen by the deadline.
    std::optional<long long> kill_and_time_restore(Program& target, std::string& trouble) {
        trouble.clear();
        const json before = sandbox_.state();
        const int sweeps_before = watchdog_sweeps(before);
        const std::size_t tools_before = before.value("log", json::array()).size();
        const auto killed_at = Clock::now();
        target.kill();
        std::optional<long long> arrived_ms;
        json state;
        const bool settled = wait_until(
            [&] {
                state = sandbox_.state();
                const bool defaults = at_windows_defaults(state);
                if (!defaults) arrived_ms.reset();
                if (defaults && !arrived_ms) arrived_ms = ms_since(killed_at);
                if (!defaults) return false;
                return (watchdog_sweeps(state) > sweeps_before && restore_ran_last(state)) || all_quiet();
            },
            RESTORE_DEADLINE, 20ms);
        if (settled) return arrived_ms;
        const json log = state.value("log", json::array());
        // Every tool that ran since the kill, in the order they ended: what undid the restore.
        json tail = json::array();
        for (std::size_t i = std::min(tools_before, log.size()); i < log.size(); ++i) tail.push_back(log[i]);
        trouble = "still running: " + still_running() + "; policy " + state.value("policy", json::object()).dump() +
                  ", rules " +
                  json(sorted_rule_names(state)).dump() + ", tools since the kill " + tail.dump();
        return std::nullopt;
    }

    // The program the watchdog started again after `killed_id` ended uncleanly; null when
    // none comes (no watchdog watched that run, so none is left to start one).
    static std::unique_ptr<Program> restarted_after(DWORD killed_id) {
        std::unique_ptr<Program> restarted;
        wait_until(
            [&] {
                for (DWORD id : process_ids(MAIN_EXE))
                    if (id != killed_id && (restarted = Program::attach(id))) return true;
                return !running(WATCHDOG_EXE);
            },
            20s);
        return restarted;
    }

    Sandbox sandbox_;
    std::mt19937_64 random_{static_cast<std::uint64_t>(setting("VARTO_SOAK_SEED", 17))};
    std::unique_ptr<Program> run_;      // the last program started here (its job holds what it started)
    std::unique_ptr<Program> fetcher_;  // the unknown program behind the prompt
};

TEST_F(FailSafeSoak, EveryKillLeavesTheFirewallAtWindowsDefaults) {
    const long long main_kills = setting("VARTO_SOAK_MAIN_KILLS", 2);
    const long long watchdog_kills = setting("VARTO_SOAK_WATCHDOG_KILLS", 1);
    const long long seed = setting("VARTO_SOAK_SEED", 17);
    std::printf("soak: seed %lld, %lld kills of the main program, %lld of the watchdog\n", seed, main_kills,
                watchdog_kills);

    Figures restore;
    int failures = 0;
    int missed_moments = 0;
    int by_moment[4] = {};
    // A run the watchdog restarted is the next target (its second watch) unless a prompt is wanted.
    std::unique_ptr<Program> restarted;
    for (long long kill = 1; kill <= main_kills; ++kill) {
        const Moment moment = MOMENTS[(kill - 1) % 4];
        ++by_moment[(kill - 1) % 4];
        const bool second_watch = restarted && moment != Moment::PromptOpen;
        if (!second_watch) {
            restarted.reset();
            ASSERT_TRUE(start_fresh(moment == Moment::PromptOpen)) << "kill " << kill << ": no fresh start";
        }
        Program& target = second_watch ? *restarted : *run_;
        long long delay_ms = 0;
        const bool came = wait_for(moment, target, delay_ms);
        if (!came) ++missed_moments;
        const DWORD killed_id = target.id();
        std::string trouble;
        const auto restored = kill_and_time_restore(target, trouble);
        std::printf("kill %lld: main program, %s%s (%s watch), %lld ms after it: ", kill, moment_name(moment),
                    came ? "" : " (moment not reached)", second_watch ? "second" : "first", delay_ms);
        if (restored) {
            restore.values.push_back(*restored);
            std::printf("defaults after %lld ms\n", *restored);
        } else {
            ++failures;
            std::printf("NOT RESTORED within %lld s: %s\n", static_cast<long long>(RESTORE_DEADLINE.count()),
                        trouble.c_str());
        }
        std::fflush(stdout);
        restarted = second_watch ? nullptr : restarted_after(killed_id);
    }

    Figures relaunch;
    Figures restore_by_new_watchdog;
    int watchdog_failures = 0;
    for (long long kill = 1; kill <= watchdog_kills; ++kill) {
        restarted.reset();
        ASSERT_TRUE(start_fresh(false)) << "watchdog kill " << kill << ": no fresh start";
        auto watchdog = wait_for_watchdog(0, 30s);
        ASSERT_NE(watchdog, nullptr) << "watchdog kill " << kill << ": the main program started no watchdog";
        const long long delay_ms = random_ms(0, 6000);
        wait_until([&] { return watchdog->age() >= std::chrono::milliseconds(delay_ms); }, 30s, 5ms);
        const DWORD old_id = watchdog->id();
        const auto killed_at = Clock::now();
        watchdog->kill();
        auto replacement = wait_for_watchdog(old_id, 60s);
        std::printf("kill %lld: watchdog, %lld ms after its start: ", kill, delay_ms);
        if (!replacement) {
            ++watchdog_failures;
            std::printf("NO NEW WATCHDOG within 60 s\n");
            continue;
        }
        const long long relaunch_ms = ms_since(killed_at);
        relaunch.values.push_back(relaunch_ms);
        // The new one must be the whole fail-safe: kill the main program once it watches.
        wait_until([&] { return replacement->age() >= WATCHDOG_WATCHES_AFTER; }, 30s);
        wait_until([&] { return mode_applied(); }, 90s);
        const bool replacement_watching = WaitForSingleObject(replacement->handle(), 0) == WAIT_TIMEOUT;
        std::string trouble;
        const auto restored = kill_and_time_restore(*run_, trouble);
        if (!replacement_watching) trouble = "the new watchdog had ended before the kill; " + trouble;
        if (restored && replacement_watching) {
            restore_by_new_watchdog.values.push_back(*restored);
            std::printf("new watchdog after %lld ms; main program killed, defaults after %lld ms\n", relaunch_ms,
                        *restored);
        } else {
            ++watchdog_failures;
            std::printf("new watchdog after %lld ms; main program killed, NOT RESTORED: %s\n", relaunch_ms,
                        trouble.c_str());
        }
        std::fflush(stdout);
    }

    std::printf("soak: seed %lld\n", seed);
    std::printf("soak: main program kills %lld (start-up %d, mode batch %d, idle %d, prompt open %d; moment not "
                "reached %d), failures %d\n",
                main_kills, by_moment[0], by_moment[1], by_moment[2], by_moment[3], missed_moments, failures);
    std::printf("soak: time to Windows' defaults after a kill: %s\n", restore.line().c_str());
    std::printf("soak: watchdog kills %lld, failures %d; new watchdog after: %s; restored by it: %s\n", watchdog_kills,
                watchdog_failures, relaunch.line().c_str(), restore_by_new_watchdog.line().c_str());
    std::fflush(stdout);
    EXPECT_EQ(failures, 0) << "kills of the main program that left the firewall changed";
    EXPECT_EQ(watchdog_failures, 0) << "killed watchdogs not replaced by a whole fail-safe";
}

}  // namespace
}  // namespace varto::e2e
