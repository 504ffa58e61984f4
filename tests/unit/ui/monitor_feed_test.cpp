/*
 * Exercises the hand-over of background results to the thread that owns the window: traffic and
 * threat callbacks go through MonitorFeed, scan results through start_defender_scan. Both post
 * their work as a task, and the tests first assert that nothing has been shown, then drain the
 * queue and look at what arrived. The feed tests run on one thread with a plain UiTaskQueue. The
 * scan tests use worker threads, so they need a lock around the queue, a scan that can be held
 * back and a timed wait to fix the order of events.
 */
#include "ui/model/monitor_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/model/defender_scan_task.h"
#include "ui/model/ui_task_queue.h"
#include "unit/sync_support.h"

namespace varto::ui {
namespace {

using namespace std::chrono_literals;

// Pids run from 1 to count, so a row's pid also tells its position: the last of the first 80
// records carries 80.
std::vector<ConnectionRecord> records(std::size_t count) {
    std::vector<ConnectionRecord> list(count);
    for (std::size_t i = 0; i < count; ++i) list[i].pid = static_cast<std::uint32_t>(i + 1);
    return list;
}

// The hooks capture this, so a Window must outlive the MonitorFeed built from it; the tests get
// that by declaring the window first.
struct Window {
    UiTaskQueue queue;
    std::string nav = "firewall";
    std::vector<std::vector<LiveRow>> refreshes;
    std::vector<std::string> alerts;

    MonitorFeed::Hooks hooks() {
        return {[this](std::function<void()> task) { return queue.push(std::move(task)).has_value(); },
                [this] { return nav; },
                [this](std::vector<LiveRow> rows) { refreshes.push_back(std::move(rows)); },
                [this](const ThreatReport& report, const ConnectionRecord& record) {
                    alerts.push_back(report.severity + " " + record.process);
                }};
    }
};

TEST(MonitorFeed, LiveRefreshIsScheduledOnlyWhileTheLiveViewIsShown) {
    struct Case {
        std::string name;
        std::string nav;
        bool table_created;
        std::size_t records;
        std::optional<std::size_t> rows;  // none: nothing scheduled
    };
    const Case cases[] = {
        {"live view shown", "firewall", true, 3, 3},
        {"capped at 80", "firewall", true, 120, 80},
        {"another view", "alerts_logs", true, 3, std::nullopt},
        {"table never drawn", "firewall", false, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        window.nav = c.nav;
        MonitorFeed feed(window.hooks());
        // Without this call no refresh may be scheduled even though the nav is "firewall", as the
        // fourth case shows.
        if (c.table_created) feed.live_table_created();
        feed.on_traffic_update(records(c.records));
        // Nothing reaches the window before the window thread runs its queue.
        EXPECT_TRUE(window.refreshes.empty());
        window.queue.run_pending();
        if (!c.rows) {
            EXPECT_TRUE(window.refreshes.empty());
            continue;
        }
        // Exactly one refresh per update; the ASSERTs also guard the index and the back() call
        // below. With 120 records the last pid must read "80", so the cap keeps the first 80
        // records and not the last.
        ASSERT_EQ(window.refreshes.size(), 1u);
        ASSERT_EQ(window.refreshes[0].size(), *c.rows);
        EXPECT_EQ(window.refreshes[0].back()[LIVE_COL_PID], std::to_string(*c.rows));
    }
}

TEST(MonitorFeed, ThreatAlertsAreHandedToTheWindowThread) {
    Window window;
    window.nav = "overview";  // the window thread decides what to do with it
    MonitorFeed feed(window.hooks());
    ThreatReport report;
    report.severity = "CRITICAL";
    ConnectionRecord record;
    record.process = "svchost.exe";
    // The nav is "overview", yet the alert must still arrive, whereas a live refresh is dropped
    // when another view is shown.
    feed.on_threat_alert(report, record);
    EXPECT_TRUE(window.alerts.empty());
    window.queue.run_pending();
    EXPECT_EQ(window.alerts, std::vector<std::string>{"CRITICAL svchost.exe"});
}

// A scan the test lets finish when it wants.
class HeldScan {
public:
    // The returned function keeps this, so a HeldScan must outlive the worker that runs it.
    DefenderScan scan() {
        return [this](const std::string& path) {
            std::unique_lock lock(mutex_);
            // The predicate makes the order harmless: if release() came before the scan got here,
            // released is already true and the wait returns at once.
            released_.wait(lock, [this] { return released; });
            DefenderScanResult result;
            result.scanned = true;
            result.output = path;
            return result;
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool released = false;
};

// The window thread's queue, with a wait for the worker's post.
class WindowQueue {
public:
    PostToUi post() {
        // Pushing and notifying under the mutex that wait_for_post() holds while it checks the
        // size means a post cannot slip in between that check and the sleep.
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            const bool queued = queue_.push(std::move(task)).has_value();
            posted_.notify_all();
            return queued;
        };
    }
    bool wait_for_post() {
        std::unique_lock lock(mutex_);
        // The time limit turns a post that never comes into a failed assertion instead of a test
        // run that hangs.
        return posted_.wait_for(lock, 10s, [this] { return queue_.size() > 0; });
    }
    void run_pending() { queue_.run_pending(); }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    UiTaskQueue queue_;
};

TEST(DefenderScanTask, ResultShownOnlyWhileTheDialogIsOpen) {
    for (const bool close_first : {false, true}) {
        SCOPED_TRACE(close_first ? "closed before the result" : "still open");
        WindowQueue queue;
        HeldScan held;
        OpenWindowToken dialog;
        std::vector<std::string> shown;
        // Declared last and so destroyed first: its end waits for the scan while the queue, the
        // held scan, the dialog token and the list still exist.
        WorkerThreads workers;
        start_defender_scan(workers, "C:\\eicar.com", held.scan(), queue.post(), dialog,
                            [&](const DefenderScanResult& result) { shown.push_back(result.output.value_or("?")); });
        // The scan is still held here, so the close surely comes before the result. The post is
        // expected in both rounds; with the dialog closed, running it must show nothing.
        if (close_first) dialog.close();
        held.release();
        ASSERT_TRUE(queue.wait_for_post());
        EXPECT_TRUE(shown.empty()) << "shown on the worker thread";
        queue.run_pending();
        EXPECT_EQ(shown, close_first ? std::vector<std::string>{} : std::vector<std::string>{"C:\\eicar.com"});
    }
}

TEST(DefenderScanTask, AFailingScanIsShownAsItsMessage) {
    WindowQueue queue;
    OpenWindowToken dialog;
    std::optional<DefenderScanResult> shown;
    WorkerThreads workers;
    // The scan throws on the worker; the exception has to come back as an ordinary result, with
    // scanned false and the exception's text as its message.
    start_defender_scan(
        workers, "C:\\a.exe", [](const std::string&) -> DefenderScanResult { throw std::runtime_error("scanner crashed"); },
        queue.post(), dialog, [&](const DefenderScanResult& result) { shown = result; });
    ASSERT_TRUE(queue.wait_for_post());
    queue.run_pending();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->scanned);
    EXPECT_EQ(shown->message, "scanner crashed");
}

// The window ends while a scan runs: its end waits for the scan, so the engine the scan
// uses is still there until it has finished.
TEST(DefenderScanTask, TheOwnersEndWaitsForARunningScan) {
    WindowQueue queue;
    OpenWindowToken dialog;
    auto engine = std::make_unique<std::string>("engine");
    varto::testing::Signal started;
    varto::testing::Gate may_finish;
    std::atomic<bool> finished{false};
    // Opens the gate once the scan has begun, while the main thread goes on to close the dialog
    // and end the workers.
    std::thread user([&] {
        started.wait();
        may_finish.open();
    });
    {
        WorkerThreads workers;
        ASSERT_TRUE(start_defender_scan(
            workers, "C:\\a.exe",
            [&, used = engine.get()](const std::string&) {
                started.set();
                may_finish.wait_open();
                DefenderScanResult result;
                result.message = *used;
                // Set after the engine has been read, so a true value also proves that read is
                // over before the engine is reset.
                finished = true;
                return result;
            },
            queue.post(), dialog, [](const DefenderScanResult&) {}));
        dialog.close();
    }
    EXPECT_TRUE(finished) << "the owner's end did not wait for the scan";
    engine.reset();
    user.join();
}

}  // namespace
}  // namespace varto::ui
