#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "core/monitor/traffic_monitor.h"
#include "fakes/fake_net_table.h"
#include "fakes/fake_process_table.h"
#include "unit/config/config_test_support.h"
#include "unit/sync_support.h"

namespace varto::testing {
namespace {

class MonitorClock : public Clock {
public:
    double now() override { return seconds.load(); }
    std::string local_timestamp() override { return "2026-12-15 10:11:12"; }
    std::atomic<double> seconds{1000.0};
};

class FakeAnalysis : public ThreatAnalysis {
public:
    ThreatReport analyze_event(const SocketEvent& event) override {
        if (on_event) on_event(event);
        std::lock_guard guard(mutex);
        events.push_back(event);
        ThreatReport report = threats.count(event.pid) ? threats[event.pid] : ThreatReport{};
        report.metadata.publisher = "Contoso";
        report.metadata.signature_valid = true;
        report.metadata.sha256 = "ab12";
        return report;
    }
    void append_blocked_retry(std::uint32_t pid) override {
        std::lock_guard guard(mutex);
        retries.push_back(pid);
    }
    // Runs first on each event, outside the lock (set before the monitor runs).
    std::function<void(const SocketEvent&)> on_event;
    std::mutex mutex;
    std::map<std::uint32_t, ThreatReport> threats;
    std::vector<SocketEvent> events;
    std::vector<std::uint32_t> retries;
};

ThreatReport terminate_threat() {
    ThreatReport r;
    r.is_threat = true;
    r.severity = "CRITICAL";
    r.reason = "reason";
    r.behavioral_explanation = "explained";
    r.action_recommended = "BLOCK_AND_TERMINATE";
    return r;
}

class TrafficMonitorTest : public ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        system_.env["SystemRoot"] = "C:\\Windows";
        monitor_ = std::make_unique<TrafficMonitor>(*store_, nullptr, analysis_,
                                                    MonitorServices{net_, processes_, system_, clock_});
    }
    void set_mode(const std::string& mode) { store_->set_mode(mode); }
    void store_rule(const char* map, const std::string& path, const std::string& action) {
        store_->modify([&](ConfigMap& data) { data[map][path] = action; });
    }
    std::size_t events_seen() {
        std::lock_guard guard(analysis_.mutex);
        return analysis_.events.size();
    }
    // Waits, with a deadline, until stop() has been asked for.
    bool wait_until_stopping() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (monitor_->running()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    ConnectionRecord record_for(std::uint32_t pid) {
        std::lock_guard guard(monitor_->lock);
        for (const auto& r : monitor_->active_connections)
            if (r.pid == pid) return r;
        ADD_FAILURE() << "no record for pid " << pid;
        return {};
    }

    FakeNetTable net_;
    FakeProcessTable processes_;
    MonitorClock clock_;
    FakeAnalysis analysis_;
    std::unique_ptr<TrafficMonitor> monitor_;
};

TEST_F(TrafficMonitorTest, RecordsCarryEveryFieldOfThePoll) {
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    net_.add_established(100, "10.0.0.5", 50000, "93.184.216.34", 443);
    net_.tcp.push_back(TcpConnection{IpFamily::V4, "0.0.0.0", 8080, "", 0, "LISTEN", 100});
    net_.udp.push_back(UdpEndpoint{IpFamily::V6, "::", 5353, 100});
    set_mode("allow_all");
    monitor_->poll_once();

    std::lock_guard guard(monitor_->lock);
    ASSERT_EQ(monitor_->active_connections.size(), 3u);
    const auto& out = monitor_->active_connections[0];
    EXPECT_EQ(out.timestamp, "10:11:12");
    EXPECT_EQ(out.process, "app.exe");
    EXPECT_EQ(out.path, "C:\\Apps\\app.exe");
    EXPECT_EQ(out.publisher, "Contoso");
    EXPECT_EQ(out.signature, "[Valid]");
    EXPECT_EQ(out.sha256, "ab12");
    EXPECT_EQ(out.local, "10.0.0.5:50000");
    EXPECT_EQ(out.remote, "93.184.216.34:443");
    EXPECT_EQ(out.protocol, "TCP");
    EXPECT_EQ(out.status, "ESTABLISHED");
    EXPECT_EQ(out.direction, "OUTBOUND");
    EXPECT_EQ(out.mode_action, "ALLOWED");
    // A listening socket and a UDP socket have no remote end: both inbound, remote "-".
    const auto& listen = monitor_->active_connections[1];
    EXPECT_EQ(listen.direction, "INBOUND");
    EXPECT_EQ(listen.remote, "-");
    EXPECT_EQ(listen.remote_ip, "*");
    const auto& udp = monitor_->active_connections[2];
    EXPECT_EQ(udp.protocol, "UDP");
    EXPECT_EQ(udp.status, "OPEN");
    EXPECT_EQ(udp.direction, "INBOUND");
    EXPECT_EQ(udp.local, ":::5353");
    EXPECT_EQ(monitor_->connections_log.size(), 3u);
}

TEST_F(TrafficMonitorTest, SystemPidsAreNamedAndNeverSeveredOrEnded) {
    net_.add_established(4, "10.0.0.5", 50001, "1.2.3.4", 80);
    analysis_.threats[4] = terminate_threat();
    set_mode("sandbox");
    monitor_->poll_once();
    const auto r = record_for(4);
    EXPECT_EQ(r.process, "System");
    EXPECT_EQ(r.path, "C:\\Windows\\System32\\ntoskrnl.exe");
    EXPECT_EQ(r.mode_action, "BLOCKED");
    EXPECT_TRUE(r.threat);
    EXPECT_TRUE(net_.severed().empty());
    EXPECT_TRUE(processes_.terminated().empty());
    EXPECT_EQ(processes_.info_calls(), 0);
}

TEST_F(TrafficMonitorTest, ThreatAlertsAndEndsAProcessThatShouldBeTerminated) {
    processes_.add(200, "bad.exe", "C:\\Temp\\bad.exe", std::nullopt, 4242);
    net_.add_established(200, "10.0.0.5", 50002, "5.6.7.8", 4444);
    analysis_.threats[200] = terminate_threat();
    std::vector<std::string> alerts;
    monitor_->set_on_threat_alert([&](const ThreatReport& report, const ConnectionRecord& record) {
        alerts.push_back(*report.reason + " " + record.process);
    });
    set_mode("allow_all");
    monitor_->poll_once();
    EXPECT_EQ(alerts, std::vector<std::string>{"reason bad.exe"});
    EXPECT_EQ(processes_.terminated(), std::vector<std::uint32_t>{200});
    const auto r = record_for(200);
    EXPECT_EQ(r.mode_action, "BLOCKED");
    EXPECT_EQ(r.threat_reason, "reason");
    EXPECT_EQ(r.behavioral_explanation, "explained");
    EXPECT_EQ(net_.severed(), std::vector<std::string>{"10.0.0.5:50002->5.6.7.8:4444"});
    EXPECT_EQ(analysis_.retries, std::vector<std::uint32_t>{200});
}

// A poll fills the records of the poll before last again; nothing of what they said
// then (a threat, a prompt) may show in the new ones.
TEST_F(TrafficMonitorTest, LaterPollsCarryNothingOverFromEarlierRecords) {
    processes_.add(200, "bad.exe", "C:\\Temp\\bad.exe");
    processes_.add(300, "new.exe", "C:\\New\\new.exe");
    // Cut connections leave the fake table; each poll sees both again.
    const auto both_connected = [this] {
        net_.tcp.clear();
        net_.add_established(200, "10.0.0.5", 50002, "5.6.7.8", 4444);
        net_.add_established(300, "10.0.0.5", 50003, "5.6.7.9", 443);
    };
    both_connected();
    analysis_.threats[200] = terminate_threat();
    store_rule("strict_mode_rules", "C:\\Temp\\bad.exe", "allow");  // once no threat, nothing to ask
    set_mode("strict");
    monitor_->set_on_prompt_request([](const ConnectionRecord&) {});  // a window listens
    monitor_->poll_once();
    ASSERT_TRUE(record_for(200).threat);
    ASSERT_EQ(record_for(300).prompt_mode, "strict");

    analysis_.threats.clear();
    for (int poll = 0; poll < 3; ++poll) {
        clock_.seconds = clock_.seconds + 1.5;  // within the prompt interval: no new prompt
        both_connected();
        monitor_->poll_once();
        for (const std::uint32_t pid : {200u, 300u}) {
            const ConnectionRecord r = record_for(pid);
            EXPECT_FALSE(r.threat) << "poll " << poll << " pid " << pid;
            EXPECT_EQ(r.threat_reason, "") << "poll " << poll << " pid " << pid;
            EXPECT_EQ(r.behavioral_explanation, "") << "poll " << poll << " pid " << pid;
            EXPECT_FALSE(r.prompt_mode.has_value()) << "poll " << poll << " pid " << pid;
        }
    }
}

TEST_F(TrafficMonitorTest, BlockedListenerIsSeveredButAddsNoRetry) {
    processes_.add(300, "srv.exe", "C:\\Srv\\srv.exe");
    net_.tcp.push_back(TcpConnection{IpFamily::V4, "0.0.0.0", 9000, "0.0.0.0", 0, "LISTEN", 300});
    net_.add_established(300, "10.0.0.5", 9000, "8.8.4.4", 51000);
    set_mode("sandbox");
    monitor_->poll_once();
    // Each blocked record severs the program's connections, the listener's too; only
    // the record with a real remote address counts as a retry.
    const auto cuts = net_.severed();
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), "10.0.0.5:9000->8.8.4.4:51000"), cuts.end());
    EXPECT_EQ(analysis_.retries, std::vector<std::uint32_t>{300});
}

// A poll cuts each blocked connection once, from one more reading of the table, however
// many sockets its program has; also when a cut fails and the connection stays listed.
TEST_F(TrafficMonitorTest, APollCutsEachBlockedConnectionOnceFromOneMoreReadingOfTheTable) {
    processes_.add(300, "one.exe", "C:\\One\\one.exe");
    processes_.add(400, "two.exe", "C:\\Two\\two.exe");
    for (const std::uint16_t port : {50001, 50002, 50003}) net_.add_established(300, "10.0.0.5", port, "8.8.4.4", 443);
    for (const std::uint16_t port : {50011, 50012}) net_.add_established(400, "10.0.0.5", port, "8.8.8.8", 443);
    net_.set_result = 5;  // access denied: every connection stays in the table
    set_mode("sandbox");
    monitor_->poll_once();

    auto cuts = net_.severed();
    std::sort(cuts.begin(), cuts.end());
    EXPECT_EQ(cuts, (std::vector<std::string>{"10.0.0.5:50001->8.8.4.4:443", "10.0.0.5:50002->8.8.4.4:443",
                                              "10.0.0.5:50003->8.8.4.4:443", "10.0.0.5:50011->8.8.8.8:443",
                                              "10.0.0.5:50012->8.8.8.8:443"}));
    EXPECT_EQ(net_.tcp_reads(), 2);
    EXPECT_EQ(analysis_.retries.size(), 5u);  // every blocked socket still counts as a retry
}

TEST_F(TrafficMonitorTest, EventsCarryTheStartTimeOfTheOwningProcess) {
    processes_.add(100, "a.exe", "C:\\a.exe", std::nullopt, 777);
    processes_.add(200, "b.exe", "C:\\b.exe", std::nullopt, std::nullopt);
    const struct {
        std::uint32_t pid;
        std::optional<std::uint64_t> started;
    } cases[] = {
        {100, 777},           // known
        {200, std::nullopt},  // the system would not say
        {999, std::nullopt},  // no such process
        {4, std::nullopt},    // the kernel is never queried
    };
    for (const auto& c : cases) net_.udp.push_back(UdpEndpoint{IpFamily::V4, "10.0.0.1", 53, c.pid});
    set_mode("allow_all");
    monitor_->poll_once();
    monitor_->poll_once();  // the second poll answers from the process cache
    ASSERT_EQ(analysis_.events.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < analysis_.events.size(); ++i) {
        const auto& c = cases[i % std::size(cases)];
        EXPECT_EQ(analysis_.events[i].pid, c.pid);
        EXPECT_EQ(analysis_.events[i].process_started, c.started) << "pid " << c.pid << ", event " << i;
    }
}

TEST_F(TrafficMonitorTest, LogKeepsTheNewest500Records) {
    processes_.add(1, "a.exe", "C:\\a.exe");
    for (int i = 0; i < 167; ++i) net_.udp.push_back(UdpEndpoint{IpFamily::V4, "10.0.0.1", static_cast<std::uint16_t>(i + 1), 1});
    set_mode("allow_all");
    for (int poll = 0; poll < 3; ++poll) monitor_->poll_once();  // 501 records
    std::lock_guard guard(monitor_->lock);
    ASSERT_EQ(monitor_->connections_log.size(), 500u);
    EXPECT_EQ(monitor_->connections_log.front().local, "10.0.0.1:2");
    EXPECT_EQ(monitor_->connections_log.back().local, "10.0.0.1:167");
}

TEST_F(TrafficMonitorTest, ProcessCacheEvictsThe64OldestPast512) {
    for (std::uint32_t pid = 10; pid < 10 + 513; ++pid) processes_.add(pid, "p.exe", "C:\\p.exe");
    for (std::uint32_t pid = 10; pid < 10 + 512; ++pid) {
        clock_.seconds = 1000.0 + pid * 0.001;
        monitor_->_get_process_info(pid);
    }
    EXPECT_EQ(monitor_->process_cache_size(), 512u) << "512 entries are kept whole";
    clock_.seconds = 1000.0 + 522 * 0.001;
    monitor_->_get_process_info(10 + 512);
    EXPECT_EQ(monitor_->process_cache_size(), 449u);
    // The oldest were evicted: asking again queries the process table.
    const int before = processes_.info_calls();
    monitor_->_get_process_info(10);
    EXPECT_EQ(processes_.info_calls(), before + 1);
    monitor_->_get_process_info(10 + 512);
    EXPECT_EQ(processes_.info_calls(), before + 1);
}

TEST_F(TrafficMonitorTest, ProcessLookupIsCachedForLessThanFiveSeconds) {
    processes_.add(50, "x.exe", "C:\\x.exe");
    const double first = clock_.seconds;
    EXPECT_EQ(monitor_->_get_process_info(50), (std::pair<std::string, std::string>{"x.exe", "C:\\x.exe"}));
    clock_.seconds = first + 4.9;
    monitor_->_get_process_info(50);
    EXPECT_EQ(processes_.info_calls(), 1);
    clock_.seconds = first + 5.0;
    monitor_->_get_process_info(50);
    EXPECT_EQ(processes_.info_calls(), 2) << "at exactly 5.0 s the entry is stale";
    EXPECT_EQ(monitor_->_get_process_info(999), (std::pair<std::string, std::string>{"Unknown", ""}));
}

// Polls 1.5 s apart: a program is asked about again only at the poll that is more
// than its mode's interval past the last request, never at the one exactly on it.
TEST_F(TrafficMonitorTest, PromptComesBackOnlyPastTheModeInterval) {
    const struct {
        const char* mode;
        int polls_to_interval;  // 1.5 s each
    } cases[] = {{"windows", 30}, {"user", 40}, {"strict", 20}};
    monitor_->set_on_prompt_request([](const ConnectionRecord&) {});  // a window listens
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = std::string("C:\\New\\") + c.mode + ".exe";
        std::vector<int> prompted_at;
        for (int poll = 0; poll <= c.polls_to_interval + 1; ++poll) {
            ConnectionRecord record;
            monitor_->_determine_status_and_action(path, "new.exe", c.mode, record);
            if (record.prompt_mode) prompted_at.push_back(poll);
            clock_.seconds = clock_.seconds + 1.5;
        }
        EXPECT_EQ(prompted_at, (std::vector<int>{0, c.polls_to_interval + 1}));
    }
}

// All connections without a readable path share one key: each row starts long after
// the one before, so no row holds back the next.
TEST_F(TrafficMonitorTest, WithoutAPathOnlyStrictModeAsks) {
    const struct {
        const char* mode;
        bool asks;
    } cases[] = {{"windows", false}, {"user", false}, {"strict", true}};
    monitor_->set_on_prompt_request([](const ConnectionRecord&) {});  // a window listens
    for (const auto& c : cases) {
        clock_.seconds = clock_.seconds + 100.0;
        ConnectionRecord record;
        monitor_->_determine_status_and_action("", "x.exe", c.mode, record);
        EXPECT_EQ(record.prompt_mode.has_value(), c.asks) << c.mode;
    }
}

TEST_F(TrafficMonitorTest, PromptRequestsHonourTheModeInterval) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ConnectionRecord> requests;
    monitor_->set_on_prompt_request([&](const ConnectionRecord& r) {
        std::lock_guard guard(m);
        requests.push_back(r);
        cv.notify_all();
    });
    ConnectionRecord record;
    record.path = "C:\\New\\new.exe";
    EXPECT_EQ(monitor_->_determine_status_and_action(record.path, "new.exe", "windows", record), "BLOCKED");
    EXPECT_EQ(record.prompt_mode, "windows");
    clock_.seconds = clock_.seconds + 1.5;
    ConnectionRecord again = record;
    again.prompt_mode.reset();
    monitor_->_determine_status_and_action(record.path, "new.exe", "windows", again);
    EXPECT_FALSE(again.prompt_mode.has_value());
    clock_.seconds = clock_.seconds + 44.0;  // 45.5 s after the first request
    monitor_->_determine_status_and_action(record.path, "new.exe", "windows", again);
    EXPECT_EQ(again.prompt_mode, "windows");
    // No path: windows and user modes ask nobody; strict mode shares one empty key.
    ConnectionRecord nameless;
    monitor_->_determine_status_and_action("", "x.exe", "user", nameless);
    EXPECT_FALSE(nameless.prompt_mode.has_value());
    EXPECT_EQ(monitor_->_determine_status_and_action("", "x.exe", "strict", nameless), "PENDING_APPROVAL");
    EXPECT_EQ(nameless.prompt_mode, "strict");

    std::unique_lock guard(m);
    ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return requests.size() == 3; }));
    // Each request runs on a thread of its own, so they may arrive in any order.
    std::multiset<std::pair<std::string, std::string>> seen;
    for (const auto& r : requests) seen.emplace(r.path, r.prompt_mode.value_or("<none>"));
    EXPECT_EQ(seen, (std::multiset<std::pair<std::string, std::string>>{
                        {"", "strict"}, {"C:\\New\\new.exe", "windows"}, {"C:\\New\\new.exe", "windows"}}));
}

// The window installs its prompt callback after the monitor has started; a program
// seen before that is asked at the next poll, not held back for the mode's interval.
TEST_F(TrafficMonitorTest, ARequestSeenBeforeAnyoneListensIsAskedOnceSomeoneDoes) {
    ConnectionRecord early;
    early.path = "C:\\New\\new.exe";
    EXPECT_EQ(monitor_->_determine_status_and_action(early.path, "new.exe", "windows", early), "BLOCKED");

    std::mutex m;
    std::condition_variable cv;
    std::vector<ConnectionRecord> requests;
    monitor_->set_on_prompt_request([&](const ConnectionRecord& r) {
        std::lock_guard guard(m);
        requests.push_back(r);
        cv.notify_all();
    });
    clock_.seconds = clock_.seconds + 1.5;
    ConnectionRecord next = early;
    next.prompt_mode.reset();
    monitor_->_determine_status_and_action(early.path, "new.exe", "windows", next);
    EXPECT_EQ(next.prompt_mode, "windows");

    std::unique_lock guard(m);
    ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return requests.size() == 1; }));
    EXPECT_EQ(requests[0].path, early.path);
}

TEST_F(TrafficMonitorTest, StopEndsTheLoopAndAPollSeesTheStoredMode) {
    processes_.add(60, "app.exe", "C:\\Apps\\app.exe");
    net_.add_established(60, "10.0.0.5", 50003, "1.1.1.1", 443);
    store_rule("strict_mode_rules", "C:\\APPS\\APP.EXE", "allow");
    set_mode("strict");
    std::mutex m;
    std::condition_variable cv;
    int updates = 0;
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>& records) {
        std::lock_guard guard(m);
        ++updates;
        EXPECT_EQ(records.at(0).mode_action, "ALLOWED");
        cv.notify_all();
    });
    monitor_->start();
    {
        std::unique_lock guard(m);
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return updates >= 1; }));
    }
    monitor_->stop();
    const int polls_at_stop = net_.tcp_reads();
    // Two poll intervals and more: a loop that went on would have polled again.
    std::unique_lock guard(m);
    EXPECT_FALSE(cv.wait_for(guard, std::chrono::milliseconds(3500), [&] { return net_.tcp_reads() > polls_at_stop; }));
    EXPECT_EQ(net_.tcp_reads(), polls_at_stop);
}

// The poll keeps the decisions and verdicts of the polls before while the store is
// unchanged: every way the store can change them must reach the very next poll.
TEST_F(TrafficMonitorTest, EveryChangeToTheStoredDecisionsReachesTheNextPoll) {
    processes_.add(61, "app.exe", "C:\\Apps\\app.exe");
    const auto verdict_after = [&](const std::function<void()>& change) {
        change();
        // A blocked program's connection is cut: the program connects again.
        net_.tcp.clear();
        net_.add_established(61, "10.0.0.5", 50004, "1.1.1.1", 443);
        monitor_->poll_once();
        return record_for(61).mode_action;
    };
    const auto with_rule = [&](const char* action) {
        return [action](ConfigMap& data) { data["user_mode_rules"]["C:\\Apps\\app.exe"] = action; };
    };
    store_rule("user_mode_rules", "C:\\Apps\\app.exe", "allow");
    set_mode("user");
    EXPECT_EQ(verdict_after([] {}), "ALLOWED");
    EXPECT_EQ(verdict_after([] {}), "ALLOWED") << "unchanged, the kept verdict stands";

    const struct {
        const char* how;
        std::function<void()> change;
        const char* verdict;
    } cases[] = {
        {"update_rule_action", [&] { store_->update_rule_action("user", "C:\\Apps\\app.exe", "block"); }, "BLOCKED"},
        {"modify", [&] { store_->modify(with_rule("allow")); }, "ALLOWED"},
        {"with_data, saved later", [&] { store_->with_data(with_rule("block")); }, "BLOCKED"},
        {"save_config with a map",
         [&] {
             ConfigMap data = store_->snapshot();
             data["user_mode_rules"]["C:\\Apps\\app.exe"] = "allow";
             store_->save_config(data);
         },
         "ALLOWED"},
        {"delete_rule", [&] { store_->delete_rule("user", "C:\\Apps\\app.exe"); }, "BLOCKED"},
        {"set_mode", [&] { set_mode("allow_all"); }, "ALLOWED"},
        {"set_mode once more", [&] { set_mode("sandbox"); }, "BLOCKED"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict_after(c.change), c.verdict) << c.how;
}

// The first socket's analysis is held while stop() is asked for: the poll must end
// there, not walk the rest of the table (the loop would outlive stop's wait).
TEST_F(TrafficMonitorTest, StopEndsThePollBetweenSockets) {
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    for (std::uint16_t port = 1; port <= 3; ++port) net_.add_established(100, "10.0.0.5", 50000 + port, "1.1.1.1", 443);
    set_mode("allow_all");
    Signal first_socket;
    Gate release;
    analysis_.on_event = [&](const SocketEvent&) {
        first_socket.set();
        release.wait_open();
    };
    std::atomic<int> updates{0};
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>&) { ++updates; });

    monitor_->start();
    ASSERT_TRUE(first_socket.wait());
    std::thread stopper([&] { monitor_->stop(); });
    ASSERT_TRUE(wait_until_stopping());
    release.open();
    stopper.join();
    monitor_.reset();  // joins the poll thread

    EXPECT_EQ(analysis_.events.size(), 1u);
    EXPECT_EQ(updates, 0);
}

// stop() gives up waiting while a poll is stuck in one socket's analysis, and start()
// follows at once: the old loop must end (at its next socket) instead of carrying on
// beside, or in place of, a new one that start() waits for.
TEST_F(TrafficMonitorTest, StartRightAfterAStopThatTimedOutHandsOverToANewLoop) {
    constexpr std::uint16_t SOCKETS = 20;
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    for (std::uint16_t port = 1; port <= SOCKETS; ++port) net_.add_established(100, "10.0.0.5", 50000 + port, "1.1.1.1", 443);
    set_mode("allow_all");
    Signal first_socket;
    Gate release;
    analysis_.on_event = [&](const SocketEvent&) {
        first_socket.set();
        release.wait_open();
    };
    std::mutex m;
    std::condition_variable cv;
    int updates = 0;
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>& records) {
        std::lock_guard guard(m);
        ++updates;
        EXPECT_EQ(records.size(), SOCKETS);  // only whole polls reach the window
        cv.notify_all();
    });

    monitor_->start();
    ASSERT_TRUE(first_socket.wait());
    Signal stop_returned;
    Signal restarted;
    std::thread restart([&] {
        monitor_->stop();  // gives up after its wait: the poll is held
        stop_returned.set();
        monitor_->start();
        restarted.set();
    });
    // stop() came back while the first socket's analysis is still held (it records
    // its event only once let go): it gave up waiting instead of waiting for the poll.
    ASSERT_TRUE(stop_returned.wait());
    EXPECT_EQ(events_seen(), 0u);
    release.open();
    const bool handed_over = restarted.wait();
    EXPECT_TRUE(handed_over) << "start() after stop() did not return";
    if (!handed_over) {
        restart.detach();  // it never returns; do not join it
        return;
    }
    restart.join();
    EXPECT_TRUE(monitor_->running());
    std::unique_lock guard(m);
    EXPECT_TRUE(cv.wait_for(guard, std::chrono::seconds(30), [&] { return updates >= 1; }));
    guard.unlock();
    monitor_.reset();
}

TEST_F(TrafficMonitorTest, CallbacksInstalledWhileTheLoopRunsAreUsed) {
    processes_.add(200, "bad.exe", "C:\\Temp\\bad.exe");
    net_.add_established(200, "10.0.0.5", 50002, "5.6.7.8", 4444);
    analysis_.threats[200] = terminate_threat();
    // The process and its connection stay, so every poll raises the alert again.
    processes_.protected_pids.insert(200);
    net_.set_result = 1;
    set_mode("allow_all");
    std::mutex m;
    std::condition_variable cv;
    int alerts = 0;
    int updates = 0;
    monitor_->start();  // as the entry does, before the window exists
    monitor_->set_on_threat_alert([&](const ThreatReport&, const ConnectionRecord&) {
        std::lock_guard guard(m);
        ++alerts;
        cv.notify_all();
    });
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>&) {
        std::lock_guard guard(m);
        ++updates;
        cv.notify_all();
    });
    std::unique_lock guard(m);
    EXPECT_TRUE(cv.wait_for(guard, std::chrono::seconds(30), [&] { return alerts >= 1 && updates >= 1; }));
    guard.unlock();
    monitor_.reset();
}

// The window goes while a poll is under way: once the removal of its listener has
// returned, the listener's object is gone and the poll must not call it any more.
TEST_F(TrafficMonitorTest, RemovingAListenerWaitsForThePollThatHoldsIt) {
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    net_.add_established(100, "10.0.0.5", 50000, "1.1.1.1", 443);
    set_mode("allow_all");
    Signal in_poll;
    Gate poll_may_go_on;
    analysis_.on_event = [&](const SocketEvent&) {
        in_poll.set();
        poll_may_go_on.wait_open();
    };
    auto listener_object = std::make_unique<int>(0);
    monitor_->set_on_traffic_update([object = listener_object.get()](const std::vector<ConnectionRecord>&) { ++*object; });
    std::thread poll([&] { monitor_->poll_once(); });
    ASSERT_TRUE(in_poll.wait());

    Signal removed;
    std::thread window([&] {
        monitor_->set_on_traffic_update({});
        removed.set();
    });
    // Long enough for a removal that does not wait to have returned.
    const bool removed_during_poll = removed.wait(std::chrono::milliseconds(300));
    poll_may_go_on.open();
    window.join();
    listener_object.reset();  // as the window's end frees its receivers
    poll.join();
    EXPECT_FALSE(removed_during_poll) << "the listener was removed while a poll still held it";
}

// A listener may change the listeners itself without waiting for its own poll.
TEST_F(TrafficMonitorTest, AListenerThatRemovesItselfDoesNotWaitForItsOwnPoll) {
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    net_.add_established(100, "10.0.0.5", 50000, "1.1.1.1", 443);
    set_mode("allow_all");
    int updates = 0;
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>&) {
        ++updates;
        monitor_->set_on_traffic_update({});
    });
    monitor_->poll_once();
    monitor_->poll_once();
    EXPECT_EQ(updates, 1);
}

TEST_F(TrafficMonitorTest, UnreadableSocketTableSkipsThePollAndTheNextOneWorks) {
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    net_.add_established(100, "10.0.0.5", 50000, "1.1.1.1", 443);
    set_mode("allow_all");
    int updates = 0;
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>&) { ++updates; });
    monitor_->poll_once();
    ASSERT_EQ(updates, 1);

    const struct {
        const char* table;
        bool FakeNetTable::*readable;
    } tables[] = {{"TCP", &FakeNetTable::tcp_readable}, {"UDP", &FakeNetTable::udp_readable}};
    std::size_t polls = 1;
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        net_.*t.readable = false;
        monitor_->poll_once();
        EXPECT_EQ(updates, static_cast<int>(polls));
        EXPECT_EQ(events_seen(), polls);
        {
            // The window keeps showing the last poll it got.
            std::lock_guard guard(monitor_->lock);
            EXPECT_EQ(monitor_->active_connections.size(), 1u);
            EXPECT_EQ(monitor_->connections_log.size(), polls);
        }

        net_.*t.readable = true;
        monitor_->poll_once();
        ++polls;
        EXPECT_EQ(updates, static_cast<int>(polls));
        std::lock_guard guard(monitor_->lock);
        EXPECT_EQ(monitor_->connections_log.size(), polls);
    }
}

// A failing callback belongs to the window: it costs that socket's record (threat
// alert) or nothing (traffic update), never the loop.
TEST_F(TrafficMonitorTest, ThrowingCallbacksCostAtMostTheirRecord) {
    processes_.add(100, "app.exe", "C:\\Apps\\app.exe");
    processes_.add(200, "bad.exe", "C:\\Temp\\bad.exe");
    processes_.protected_pids.insert(200);
    net_.set_result = 1;  // the threat's connection stays for every poll
    net_.add_established(100, "10.0.0.5", 50001, "1.1.1.1", 443);
    net_.add_established(200, "10.0.0.5", 50002, "5.6.7.8", 4444);
    analysis_.threats[200] = terminate_threat();
    set_mode("allow_all");
    monitor_->set_on_threat_alert([](const ThreatReport&, const ConnectionRecord&) {
        throw std::runtime_error("alert window failed");
    });
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> poll_sizes;
    monitor_->set_on_traffic_update([&](const std::vector<ConnectionRecord>& records) {
        {
            std::lock_guard guard(m);
            poll_sizes.push_back(records.size());
            cv.notify_all();
        }
        throw std::runtime_error("traffic view failed");
    });

    monitor_->poll_once();
    {
        std::lock_guard guard(monitor_->lock);
        ASSERT_EQ(monitor_->active_connections.size(), 1u);
        EXPECT_EQ(monitor_->active_connections[0].pid, 100u);
        EXPECT_EQ(monitor_->connections_log.size(), 1u);
    }
    // The loop goes on polling after both kinds of failure.
    monitor_->start();
    std::unique_lock guard(m);
    EXPECT_TRUE(cv.wait_for(guard, std::chrono::seconds(30), [&] { return poll_sizes.size() >= 3; }));
    EXPECT_EQ(poll_sizes, std::vector<std::size_t>(poll_sizes.size(), 1u));
    guard.unlock();
    monitor_.reset();
}

}  // namespace
}  // namespace varto::testing

namespace varto::testing {
namespace {

// An answer of this run decides before the mode (no prompt, no cut for an allow) and
// ends after the poll that finds its program's last process gone.
TEST_F(TrafficMonitorTest, AnAnswerOfThisRunDecidesUntilItsProgramEnds) {
    SessionDecisions session;
    std::vector<std::string> ended;
    monitor_->set_session_decisions(&session, [&](const std::string& path) { ended.push_back(path); });
    monitor_->set_on_prompt_request([](const ConnectionRecord&) {});  // a window listens
    set_mode("user");
    processes_.add(100, "tool.exe", "C:\\Apps\\tool.exe");
    processes_.add(101, "tool.exe", "C:\\Apps\\tool.exe");
    processes_.add(200, "bad.exe", "C:\\Apps\\bad.exe");
    net_.add_established(100, "10.0.0.5", 50000, "93.184.216.34", 443);
    net_.add_established(200, "10.0.0.5", 50001, "93.184.216.34", 443);
    session.remember("C:\\Apps\\Tool.exe", true);
    session.remember("C:\\Apps\\bad.exe", false);

    monitor_->poll_once();
    EXPECT_EQ(record_for(100).mode_action, "ALLOWED");
    EXPECT_EQ(record_for(200).mode_action, "BLOCKED");
    EXPECT_FALSE(record_for(100).prompt_mode.has_value()) << "asked although answered";
    EXPECT_TRUE(ended.empty());

    // The first tool process ends; its sibling of the same path still runs.
    std::erase_if(processes_.processes, [](const ProcessInfo& p) { return p.pid == 100 || p.pid == 200; });
    net_.tcp.clear();
    monitor_->poll_once();
    EXPECT_EQ(ended, std::vector<std::string>{"C:\\Apps\\bad.exe"});

    std::erase_if(processes_.processes, [](const ProcessInfo& p) { return p.pid == 101; });
    monitor_->poll_once();
    EXPECT_EQ(ended, (std::vector<std::string>{"C:\\Apps\\bad.exe", "C:\\Apps\\Tool.exe"}));

    // Started again: asked again.
    processes_.add(102, "tool.exe", "C:\\Apps\\tool.exe");
    net_.add_established(102, "10.0.0.5", 50002, "93.184.216.34", 443);
    monitor_->poll_once();
    EXPECT_EQ(record_for(102).mode_action, "BLOCKED");
    EXPECT_EQ(record_for(102).prompt_mode, std::optional<std::string>("user"));
}

// While the process list cannot be read, nobody is known to have ended.
TEST_F(TrafficMonitorTest, AnUnreadableProcessListEndsNoAnswer) {
    SessionDecisions session;
    std::vector<std::string> ended;
    monitor_->set_session_decisions(&session, [&](const std::string& path) { ended.push_back(path); });
    session.remember("C:\\Apps\\tool.exe", true);
    processes_.listable = false;
    monitor_->poll_once();
    EXPECT_TRUE(ended.empty());
    processes_.listable = true;
    monitor_->poll_once();
    EXPECT_EQ(ended, std::vector<std::string>{"C:\\Apps\\tool.exe"});
}

}  // namespace
}  // namespace varto::testing
