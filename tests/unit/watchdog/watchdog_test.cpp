#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "fakes/fake_process_handle.h"
#include "fakes/fake_process_table.h"
#include "watchdog/watchdog.h"

namespace varto::watchdog {
namespace {

using namespace std::chrono_literals;

// Records every step the watchdog takes, in order, as short text lines. The restore's
// commands run side by side, so each unbroken run of them is kept in sorted order: the
// comparison then shows which commands ran between which steps, not who started first.
struct Journal {
    std::vector<std::string> lines;
    void add(std::string line) {
        const std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        if (!lines.back().starts_with("run ")) return;
        auto first = lines.end() - 1;
        while (first != lines.begin() && (first - 1)->starts_with("run ")) --first;
        std::sort(first, lines.end());
    }
    std::mutex mutex;
};

// Notes each wait on a held process, then lets the fake answer it.
class JournalingHandle : public ProcessHandle {
public:
    JournalingHandle(Journal& journal, std::string name, std::unique_ptr<ProcessHandle> inner)
        : journal_(journal), name_(std::move(name)), inner_(std::move(inner)) {}
    std::uint32_t id() const override { return inner_->id(); }
    std::optional<std::uint64_t> creation_time() override { return inner_->creation_time(); }
    std::string image_path() override { return inner_->image_path(); }
    bool elevated() override { return inner_->elevated(); }
    std::optional<std::uint32_t> wait_for_exit(std::optional<std::chrono::milliseconds> limit) override {
        const auto code = inner_->wait_for_exit(limit);
        journal_.add("wait " + name_ + " -> " + (code ? std::to_string(*code) : "running"));
        return code;
    }
    bool terminate(std::uint32_t code) override { return inner_->terminate(code); }

private:
    Journal& journal_;
    std::string name_;
    std::unique_ptr<ProcessHandle> inner_;
};

class RecordingRunner : public ProcessRunner {
public:
    explicit RecordingRunner(Journal& journal) : journal_(journal) {}
    RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) override {
        std::string line = "run " + exe;
        for (const auto& a : args) line += " [" + a + "]";
        line += " limit=" + std::to_string(options.time_limit ? options.time_limit->count() : -1);
        journal_.add(line);
        RunResult result;
        result.started = !fail_all;
        result.exit_code = fail_all ? -1 : 1;  // a failing command must not stop the next
        return result;
    }
    bool start_detached(const std::string&, const std::vector<std::string>&, unsigned long) override {
        journal_.add("start_detached");
        return true;
    }
    std::unique_ptr<ProcessHandle> start_watched(const std::string& exe, const std::vector<std::string>& args,
                                                 unsigned long flags) override {
        journal_.add("start " + exe + " " + (args.empty() ? "" : args[0]) + " flags=" + std::to_string(flags));
        auto second = std::make_shared<testing::FakeProcess>();
        second->pid = 90;
        second->path = exe;
        second->ends_with = 9;
        return std::make_unique<JournalingHandle>(journal_, "second",
                                                  std::make_unique<testing::FakeProcessHandle>(second));
    }
    bool fail_all = false;

private:
    Journal& journal_;
};

class JournalingTable : public testing::FakeProcessTable {
public:
    explicit JournalingTable(Journal& journal) : journal_(journal) {}
    std::unique_ptr<ProcessHandle> open(std::uint32_t pid) override {
        auto held = FakeProcessTable::open(pid);
        if (!held) return nullptr;
        return std::make_unique<JournalingHandle>(journal_, std::to_string(pid), std::move(held));
    }

private:
    Journal& journal_;
};

class JournalingHolding : public Holding {
public:
    explicit JournalingHolding(Journal& journal) : journal_(journal) {}
    ~JournalingHolding() override { journal_.add("close own"); }

private:
    Journal& journal_;
};

const std::string FOLDER = "C:\\Program Files\\Varto";
const std::string WATCHDOG = FOLDER + "\\VartoFirewallWatchdog.exe";
const std::string MAIN = FOLDER + "\\VartoFirewall.exe";
const std::string FLAG = "C:\\Users\\u\\AppData\\Local\\VartoFirewall\\clean_exit.flag";
constexpr std::uint32_t OWN_PID = 50;
constexpr std::uint32_t MAIN_PID = 70;
constexpr std::uint64_t MAIN_STARTED = 133'000'000'000'000'000ULL;
const WatchTarget TARGET{MAIN_PID, MAIN_STARTED};

class FakeHost : public Host {
public:
    FakeHost() {
        table.add(OWN_PID, "VartoFirewallWatchdog.exe", WATCHDOG, std::nullopt, 1);
        table.add(MAIN_PID, "VartoFirewall.exe", MAIN, std::nullopt, MAIN_STARTED);
    }
    OwnMutex create_own_mutex() override {
        journal.add("create own");
        if (own_mutex != OwnMutex::Outcome::Created) return {own_mutex, nullptr};
        return {own_mutex, std::make_unique<JournalingHolding>(journal)};
    }
    bool file_exists(const std::string& path) override {
        journal.add("exists " + path);
        return path.ends_with("clean_exit.flag") ? flag_present : main_present;
    }
    void delete_file(const std::string& path) override { journal.add("delete " + path); }
    ProcessRunner& processes() override { return runner; }
    ProcessTable& process_table() override { return table; }
    std::uint32_t own_pid() override { return OWN_PID; }
    std::string own_exe_path() override { return WATCHDOG; }
    std::string system32_dir() override { return "C:\\Windows\\System32"; }
    std::string data_dir() override { return "C:\\Users\\u\\AppData\\Local\\VartoFirewall"; }

    Journal journal;
    RecordingRunner runner{journal};
    JournalingTable table{journal};
    OwnMutex::Outcome own_mutex = OwnMutex::Outcome::Created;
    bool flag_present = false;
    bool main_present = true;
};

// Sorted, as the journal keeps the commands that run side by side.
const std::vector<std::string> RESTORE = [] {
    std::vector<std::string> commands = {
    "run C:\\Windows\\System32\\netsh.exe [advfirewall] [set] [allprofiles] [firewallpolicy] [blockinbound,allowoutbound] limit=5000",
    "run C:\\Windows\\System32\\netsh.exe [advfirewall] [firewall] [delete] [rule] [name=PelmorFirewall_Killswitch_Out] limit=5000",
    "run C:\\Windows\\System32\\netsh.exe [advfirewall] [firewall] [delete] [rule] [name=PelmorFirewall_Killswitch_In] limit=5000",
    "run C:\\Windows\\System32\\netsh.exe [advfirewall] [firewall] [delete] [rule] [name=VartoFirewall_Killswitch_Out] limit=5000",
    "run C:\\Windows\\System32\\netsh.exe [advfirewall] [firewall] [delete] [rule] [name=VartoFirewall_Killswitch_In] limit=5000",
    "run C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe [-NoProfile] [-NonInteractive] [-Command] "
    "[Get-NetFirewallRule | Where-Object { $_.Name -like 'VartoFirewall_*' -or $_.Name -like 'PelmorFirewall_*' -or "
    "$_.DisplayName -like 'VartoFirewall_*' -or $_.DisplayName -like 'PelmorFirewall_*' } | "
    "Remove-NetFirewallRule -ErrorAction SilentlyContinue] limit=20000",
    };
    std::sort(commands.begin(), commands.end());
    return commands;
}();

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::string WAIT_MAIN_PREFIX = "wait " + std::to_string(MAIN_PID) + " -> ";

// The watch of a main program that ended with `code` other than the orderly one: restore,
// start it again hidden, hold that second run and restore once more when it ends.
std::vector<std::string> unclean_end(std::uint32_t code) {
    return concat({{WAIT_MAIN_PREFIX + std::to_string(code)},
                   RESTORE,
                   {"exists " + MAIN, "start " + MAIN + " --minimized flags=134217728", "wait second -> 9"},
                   RESTORE});
}

TEST(WatchdogCommand, OnlyAWholeWatchCommandNamesAProgram) {
    struct Case {
        std::vector<std::string> args;
        Command expected;
    };
    const Case cases[] = {
        {{}, {Task::Watch, std::nullopt}},
        {{"--watch", "1234", "133000000000000000"}, {Task::Watch, WatchTarget{1234, 133000000000000000ULL}}},
        {{"--watch", "4294967295", "18446744073709551615"},
         {Task::Watch, WatchTarget{4294967295u, 18446744073709551615ULL}}},
        {{"--watch", "4294967296", "1"}, {Task::Watch, std::nullopt}},  // past the largest id
        {{"--watch", "1", "18446744073709551616"}, {Task::Watch, std::nullopt}},
        {{"--watch", "0", "1"}, {Task::Watch, std::nullopt}},
        {{"--watch", "-4", "1"}, {Task::Watch, std::nullopt}},
        {{"--watch", "+4", "1"}, {Task::Watch, std::nullopt}},
        {{"--watch", " 4", "1"}, {Task::Watch, std::nullopt}},
        {{"--watch", "4x", "1"}, {Task::Watch, std::nullopt}},
        {{"--watch", "4", ""}, {Task::Watch, std::nullopt}},
        {{"--watch", "4"}, {Task::Watch, std::nullopt}},
        {{"4", "1"}, {Task::Watch, std::nullopt}},
        {{"--restore-defaults"}, {Task::RestoreDefaults, std::nullopt}},
        {{"--end-program", "--watch"}, {Task::EndProgram, std::nullopt}},
        {{"--watch", "4", "1", "--end-program"}, {Task::Watch, WatchTarget{4, 1}}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(parse_command(c.args), c.expected) << shown;
    }
}

// Whatever the clean-exit flag says, only the exit code read through the handle counts.
TEST(Watchdog, OrderlyEndIsTheExitCodeOfTheHeldProgramNeverTheFlag) {
    struct Case {
        const char* name;
        bool flag_present;
        std::uint32_t exit_code;
        std::vector<std::string> after_create;
    };
    const Case cases[] = {
        {"orderly quit: restored, flag deleted, not started again", true, 0,
         concat({{WAIT_MAIN_PREFIX + "0"}, RESTORE, {"delete " + FLAG}})},
        {"orderly exit code without a flag: the same", false, 0,
         concat({{WAIT_MAIN_PREFIX + "0"}, RESTORE, {"delete " + FLAG}})},
        {"killed with a flag (file or folder) someone left: started again", true, 1, unclean_end(1)},
        {"failure that reached the crash log", false, 2, unclean_end(2)},
        {"killed", false, 9, unclean_end(9)},
        {"hard fault", false, 0xC0000005u, unclean_end(0xC0000005u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.flag_present = c.flag_present;
        host.table.exit_codes[MAIN_PID] = c.exit_code;
        EXPECT_EQ(run(host, TARGET), 0);
        EXPECT_EQ(host.journal.lines, concat({{"create own"}, c.after_create, {"close own"}}));
    }
}

TEST(Watchdog, TakenMutexEndsItOnlyWhenAnElevatedWatchdogOfOursRuns) {
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> others;  // what else runs
        bool watches;
    };
    const Case cases[] = {
        {"another elevated watchdog of ours", [](FakeHost& h) { h.table.add(60, "VartoFirewallWatchdog.exe", WATCHDOG, std::nullopt, 2); }, false},
        {"the same, its path in other letter case",
         [](FakeHost& h) { h.table.add(60, "vartofirewallwatchdog.exe", "c:\\program files\\varto\\VARTOFIREWALLWATCHDOG.EXE", std::nullopt, 2); },
         false},
        {"nothing but a program that made the name", [](FakeHost& h) { h.table.add(61, "evil.exe", "C:\\Temp\\evil.exe", std::nullopt, 2); }, true},
        {"our watchdog's image started without elevation",
         [](FakeHost& h) {
             h.table.add(60, "VartoFirewallWatchdog.exe", WATCHDOG, std::nullopt, 2);
             h.table.unelevated_pids.insert(60);
         },
         true},
        {"an elevated program of the watchdog's name in another folder",
         [](FakeHost& h) { h.table.add(60, "VartoFirewallWatchdog.exe", "C:\\Temp\\VartoFirewallWatchdog.exe", std::nullopt, 2); },
         true},
        {"a listed watchdog of ours gone by the time it is opened",
         [](FakeHost& h) {
             h.table.add(60, "VartoFirewallWatchdog.exe", WATCHDOG, std::nullopt, 2);
             h.table.vanished.insert(60);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.own_mutex = OwnMutex::Outcome::HeldByAnother;
        host.table.exit_codes[MAIN_PID] = 9;
        c.others(host);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run(host, TARGET), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.watches) {
            EXPECT_EQ(host.journal.lines, concat({{"create own"}, unclean_end(9)}));
            EXPECT_NE(out.find("[SECURITY ALERT] "), std::string::npos) << out;
        } else {
            EXPECT_EQ(host.journal.lines, std::vector<std::string>{"create own"});
            EXPECT_EQ(out.find("[SECURITY ALERT] "), std::string::npos) << out;
        }
    }
}

TEST(Watchdog, OwnMutexThatCannotBeMadeForAnotherReasonStillWatches) {
    FakeHost host;
    host.own_mutex = OwnMutex::Outcome::Failed;
    host.table.exit_codes[MAIN_PID] = 0;
    EXPECT_EQ(run(host, TARGET), 0);
    EXPECT_EQ(host.journal.lines, concat({{"create own", WAIT_MAIN_PREFIX + "0"}, RESTORE, {"delete " + FLAG}}));
}

TEST(Watchdog, WatchesOnlyTheMainProgramItWasStartedFor) {
    struct Case {
        const char* name;
        std::optional<WatchTarget> target;
        std::function<void(FakeHost&)> setup;
        std::vector<std::string> after_create;
        bool alert;
    };
    const Case cases[] = {
        {"started by hand, nothing named: ends without touching the firewall", std::nullopt, [](FakeHost&) {}, {}, false},
        {"named program already gone: restored, nothing started", WatchTarget{71, 5}, [](FakeHost&) {}, RESTORE, false},
        {"its id now names a later process: restored, nothing started", TARGET,
         [](FakeHost& h) { h.table.replace(MAIN_PID, "VartoFirewall.exe", MAIN, std::nullopt, MAIN_STARTED + 1); },
         RESTORE, false},
        {"a process that is not our main program: nothing restored, nothing started", TARGET,
         [](FakeHost& h) { h.table.replace(MAIN_PID, "evil.exe", "C:\\Temp\\VartoFirewall.exe", std::nullopt, MAIN_STARTED); },
         {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        c.setup(host);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run(host, c.target), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(host.journal.lines, concat({{"create own"}, c.after_create, {"close own"}}));
        EXPECT_EQ(out.find("[SECURITY ALERT] ") != std::string::npos, c.alert) << out;
    }
}

TEST(Watchdog, UncleanEndWithoutTheMainProgramBesideItRestoresAndEnds) {
    FakeHost host;
    host.main_present = false;
    host.table.exit_codes[MAIN_PID] = 9;
    EXPECT_EQ(run(host, TARGET), 0);
    EXPECT_EQ(host.journal.lines, concat({{"create own", WAIT_MAIN_PREFIX + "9"}, RESTORE, {"exists " + MAIN, "close own"}}));
}

TEST(Watchdog, RestoreSequenceGoesOnWhenEveryCommandFails) {
    FakeHost host;
    host.runner.fail_all = true;
    restore_firewall_defaults(host);
    EXPECT_EQ(host.journal.lines, RESTORE);
}

// Each command waits until all of them are under way: run one after the other, the
// first would wait alone.
class MeetingRunner : public ProcessRunner {
public:
    explicit MeetingRunner(std::size_t expected) : expected_(expected) {}
    RunResult run(const std::string&, const std::vector<std::string>&, const RunOptions&) override {
        std::unique_lock lock(mutex_);
        ++started_;
        met_.notify_all();
        if (!met_.wait_for(lock, 5s, [this] { return started_ >= expected_; })) ++alone_;
        return {};
    }
    bool start_detached(const std::string&, const std::vector<std::string>&, unsigned long) override { return false; }
    std::unique_ptr<ProcessHandle> start_watched(const std::string&, const std::vector<std::string>&,
                                                 unsigned long) override {
        return nullptr;
    }
    int alone() {
        const std::lock_guard lock(mutex_);
        return alone_;
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    std::size_t expected_;
    std::size_t started_ = 0;
    int alone_ = 0;
};

TEST(Watchdog, RestoreCommandsRunSideBySide) {
    class MeetingHost : public FakeHost {
    public:
        ProcessRunner& processes() override { return meeting; }
        MeetingRunner meeting{RESTORE.size()};
    } host;
    restore_firewall_defaults(host);
    EXPECT_EQ(host.meeting.alone(), 0) << "commands that waited in vain for the others to start";
}

}  // namespace
}  // namespace varto::watchdog
