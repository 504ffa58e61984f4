/*
 * A scripted host stands in for the system, and one journal takes down what the watchdog asks of
 * it. A test sets the host's fields first, calls run(host) or restore_firewall_defaults(host),
 * then compares the journal with the expected steps, so a missing, extra or misplaced step fails
 * it. Handles write a line when destroyed, which makes the moment of release part of that order.
 * Sleeps and waits return at once, so long delays cost no real time. The last test swaps the
 * recorder for a runner that blocks, because a sorted journal cannot prove that commands overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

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
        // The restore's commands reach this from several threads at once, so both the append and
        // the sort need the lock.
        const std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        if (!lines.back().starts_with("run ")) return;
        // Only the unbroken run at the tail is sorted. Any other line, such as "close running", is
        // a barrier that commands never cross, so two restores in one journal stay apart.
        auto first = lines.end() - 1;
        while (first != lines.begin() && (first - 1)->starts_with("run ")) --first;
        std::sort(first, lines.end());
    }
    std::mutex mutex;
};

class RecordingRunner : public ProcessRunner {
public:
    explicit RecordingRunner(Journal& journal) : journal_(journal) {}
    RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) override {
        std::string line = "run " + exe;
        // Brackets keep the argument boundaries visible: a rule name split into two arguments
        // would no longer match.
        for (const auto& a : args) line += " [" + a + "]";
        // A command without a time limit is written as limit=-1, so a dropped limit shows up in
        // the comparison.
        line += " limit=" + std::to_string(options.time_limit ? options.time_limit->count() : -1);
        journal_.add(line);
        RunResult result;
        result.started = !fail_all;
        // Exit code 1 is the normal answer here, so restores in the journal tests go through
        // failing commands even while fail_all is false. With fail_all set, the command has not
        // started at all.
        result.exit_code = fail_all ? -1 : 1;  // a failing command must not stop the next
        return result;
    }
    bool start_detached(const std::string& exe, const std::vector<std::string>& args, unsigned long flags) override {
        journal_.add("start " + exe + " " + (args.empty() ? "" : args[0]) + " flags=" + std::to_string(flags));
        return true;
    }
    // Set it before the watchdog code runs: the command threads read it without a lock.
    bool fail_all = false;

private:
    Journal& journal_;
};

// Its lifetime is the thing observed: wait_forever answers at once with the scripted result, and
// the destructor logs the release. It keeps a reference to the journal, so it must not outlive the
// host.
class FakeHandle : public WaitHandle {
public:
    FakeHandle(Journal& journal, std::string name, WaitResult result) : journal_(journal), name_(std::move(name)), result_(result) {}
    ~FakeHandle() override { journal_.add("close " + name_); }
    WaitResult wait_forever() override {
        journal_.add("wait " + name_);
        return result_;
    }

private:
    Journal& journal_;
    std::string name_;
    WaitResult result_;
};

class FakeHost : public Host {
public:
    OwnMutex create_own_mutex() override {
        journal.add("create own");
        // Both other outcomes carry no handle, which is why no "close own" line appears in their
        // tests.
        if (own_mutex != OwnMutex::Outcome::Created) return {own_mutex, nullptr};
        return {own_mutex, std::make_unique<FakeHandle>(journal, "own", WaitResult::Signaled)};
    }
    std::unique_ptr<WaitHandle> open_running_mutex() override {
        journal.add("open running");
        // Misses are used up before the scripted results. With missing_opens = 2 and one result,
        // the third open succeeds and the fourth finds nothing.
        if (missing_opens > 0) {
            --missing_opens;
            return nullptr;
        }
        // An empty queue means that no main program is running, however often the watchdog looks.
        if (running_results.empty()) return nullptr;
        const WaitResult r = running_results.front();
        running_results.pop_front();
        return std::make_unique<FakeHandle>(journal, "running", r);
    }
    void sleep(std::chrono::milliseconds d) override { journal.add("sleep " + std::to_string(d.count())); }
    bool file_exists(const std::string& path) override {
        journal.add("exists " + path);
        // Any path other than the flag's is answered as if it were the main program. Deleting the
        // flag does not change flag_present.
        return path.ends_with("clean_exit.flag") ? flag_present : main_present;
    }
    void delete_file(const std::string& path) override { journal.add("delete " + path); }
    ProcessRunner& processes() override { return runner; }
    std::string system32_dir() override { return "C:\\Windows\\System32"; }
    std::string data_dir() override { return "C:\\Users\\u\\AppData\\Local\\VartoFirewall"; }
    std::string own_folder() override { return "C:\\Program Files\\Varto"; }

    // Declared ahead of runner, which is built with a reference to it.
    Journal journal;
    RecordingRunner runner{journal};
    OwnMutex::Outcome own_mutex = OwnMutex::Outcome::Created;
    bool flag_present = false;
    bool main_present = true;
    std::deque<WaitResult> running_results;
    int missing_opens = 0;  // opens that find no running mutex before the results above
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
    // Uses the same string order as Journal::add; without it the comparison would depend on how
    // the list above is written.
    std::sort(commands.begin(), commands.end());
    return commands;
}();
// These two paths are spelled out from the folders FakeHost returns, so a change to data_dir or
// own_folder must be made here too.
const std::string FLAG = "C:\\Users\\u\\AppData\\Local\\VartoFirewall\\clean_exit.flag";
const std::string MAIN = "C:\\Program Files\\Varto\\VartoFirewall.exe";

// The running mutex looked for in vain for the whole of `delay`.
std::vector<std::string> looked_for_in_vain(std::chrono::milliseconds delay) {
    std::vector<std::string> lines = {"open running"};
    // One look comes before the first sleep and one after the last. With a poll of 100 ms, a delay
    // of 3000 ms gives 30 sleeps and 31 opens.
    for (auto waited = 0ms; waited < delay; waited += RUNNING_MUTEX_POLL) {
        lines.push_back("sleep " + std::to_string(RUNNING_MUTEX_POLL.count()));
        lines.push_back("open running");
    }
    return lines;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Watchdog, SecondWatchdogEndsAtOnce) {
    FakeHost host;
    host.own_mutex = OwnMutex::Outcome::HeldByAnother;
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.journal.lines, std::vector<std::string>{"create own"});
}

// Unlike HeldByAnother, a plain failure does not end the run: the watchdog carries on without a
// mutex of its own.
TEST(Watchdog, OwnMutexThatCannotBeMadeForAnotherReasonStillWatchesAndRestores) {
    FakeHost host;
    host.own_mutex = OwnMutex::Outcome::Failed;
    host.flag_present = true;
    host.running_results = {WaitResult::Abandoned};
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.journal.lines,
              concat({{"create own", "open running", "wait running", "exists " + FLAG}, RESTORE,
                      {"delete " + FLAG, "close running"}}));
}

TEST(Watchdog, NoMainProgramEndsAfterStartDelayWithoutTouchingTheFirewall) {
    FakeHost host;
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.journal.lines, concat({{"create own"}, looked_for_in_vain(3000ms), {"close own"}}));
}

// The flag is deleted only once the restore is complete, and before the running mutex is closed.
TEST(Watchdog, OrderlyQuitRestoresDeletesFlagAndDoesNotRestart) {
    FakeHost host;
    host.flag_present = true;
    host.running_results = {WaitResult::Abandoned};
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.journal.lines,
              concat({{"create own", "open running", "wait running", "exists " + FLAG}, RESTORE,
                      {"delete " + FLAG, "close running", "close own"}}));
}

// After the second end the restore runs without a look at the flag and without another restart, so
// a program that keeps crashing is restarted once.
TEST(Watchdog, UncleanEndRestoresRestartsHiddenAndWatchesOnceMore) {
    FakeHost host;
    host.running_results = {WaitResult::Abandoned, WaitResult::Abandoned};
    EXPECT_EQ(run(host), 0);
    // The running mutex is closed before the restart, so the new run owns a fresh one.
    EXPECT_EQ(host.journal.lines,
              concat({{"create own", "open running", "wait running", "exists " + FLAG}, RESTORE,
                      {"close running", "exists " + MAIN, "start " + MAIN + " --minimized flags=134217728", "open running",
                       "wait running"},
                      RESTORE, {"close running", "close own"}}));
}

TEST(Watchdog, RunningMutexThatAppearsWithinTheDelaysIsWatchedFromThen) {
    FakeHost host;
    host.flag_present = true;
    host.missing_opens = 2;
    host.running_results = {WaitResult::Abandoned};
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.journal.lines,
              concat({{"create own", "open running", "sleep 100", "open running", "sleep 100", "open running",
                       "wait running", "exists " + FLAG},
                      RESTORE, {"delete " + FLAG, "close running", "close own"}}));
}

// The second search lasts 5000 ms, against 3000 ms at the start, and happens even though nothing
// was started.
TEST(Watchdog, UncleanEndWithoutMainProgramStillPausesAndEnds) {
    FakeHost host;
    host.main_present = false;
    host.running_results = {WaitResult::Abandoned};
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.journal.lines,
              concat({{"create own", "open running", "wait running", "exists " + FLAG}, RESTORE,
                      {"close running", "exists " + MAIN}, looked_for_in_vain(5000ms), {"close own"}}));
}

TEST(Watchdog, FailedSecondWaitRunsNoRestore) {
    FakeHost host;
    host.running_results = {WaitResult::Abandoned, WaitResult::Failed};
    EXPECT_EQ(run(host), 0);
    const auto& lines = host.journal.lines;
    // A restore logs RESTORE[0] once, so the count equals the number of restores: one for the
    // first end, none for the failed wait.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), RESTORE[0]), 1);
    EXPECT_EQ(lines.back(), "close own");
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
        // Waiting gives up the lock, so the others can enter and be counted. started_ never falls,
        // so a late wake-up still sees the full count. Six commands run in sequence would leave
        // the first five waiting 5 s each, giving alone_ = 5.
        if (!met_.wait_for(lock, 5s, [this] { return started_ >= expected_; })) ++alone_;
        return {};
    }
    bool start_detached(const std::string&, const std::vector<std::string>&, unsigned long) override { return false; }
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
        // Sized from RESTORE, so that list must match the real number of commands: with fewer
        // started than listed, they would all time out.
        MeetingRunner meeting{RESTORE.size()};
    } host;
    restore_firewall_defaults(host);
    EXPECT_EQ(host.meeting.alone(), 0) << "commands that waited in vain for the others to start";
}

}  // namespace
}  // namespace varto::watchdog
