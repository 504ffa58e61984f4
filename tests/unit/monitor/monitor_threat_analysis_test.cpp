// The monitor driving the real threat analysis: the command line of a running process
// is read once, a process id handed out again is examined afresh, and what belongs to
// a process is worked out once per poll while the rules about sockets still look at
// each socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/defense/tamper_defense.h"
#include "core/monitor/defense_analysis.h"
#include "core/monitor/traffic_monitor.h"
#include "fakes/fake_net_table.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_process_table.h"
#include "fakes/fake_service_status.h"
#include "unit/config/config_test_support.h"
#include "unit/defense/defense_fakes.h"

namespace varto::testing {
namespace {

// The program's own way of reading command lines, counted.
class CountedCommandLines final : public ProcessCommandLines {
public:
    explicit CountedCommandLines(ProcessTable& table) : inner_(table) {}
    std::optional<std::string> command_line(std::uint32_t pid) override {
        ++reads;
        return inner_.command_line(pid);
    }
    int reads = 0;

private:
    ProcessTableCommandLines inner_;
};

constexpr std::uint32_t PID = 500;

class MonitorThreatAnalysis : public ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        system_.env["SystemRoot"] = "C:\\Windows";
        store_->set_mode("allow_all");
        files_.add(tool_, "MZ", clock_.now(), 1e6);
        files_.sign(tool_, {FileSignature::Status::Valid, "Tool Maker"});
        defense_ = std::make_unique<AdvancedTamperDefense>(
            DefenseServices{runner_, system_, registry_, protector_, protected_files_, reputation_, command_lines_,
                            clock_, services_},
            store_.get());
        analysis_ = std::make_unique<DefenseAnalysis>(*defense_);
        monitor_ = std::make_unique<TrafficMonitor>(*store_, nullptr, *analysis_,
                                                    MonitorServices{net_, processes_, system_, clock_});
        // Two sockets, so every poll asks about the process twice.
        net_.add_established(PID, "10.0.0.5", 50000, "93.184.216.34", 443);
        net_.add_established(PID, "10.0.0.5", 50001, "93.184.216.35", 443);
    }

    // Polls 1.5 s apart, as the loop does.
    void poll(int times) {
        for (int i = 0; i < times; ++i) {
            monitor_->poll_once();
            clock_.time = clock_.time + 1.5;
        }
    }
    std::vector<ConnectionRecord> latest() {
        std::lock_guard guard(monitor_->lock);
        return monitor_->active_connections;
    }

    const std::string tool_ = unique_path("C:\\Tools", "tool.exe");
    FakeProcessRunner runner_;
    FakeServiceStatus services_;
    FakeFileSource files_;
    FakeClock clock_;
    FileReputationEngine reputation_{runner_, system_, files_, clock_};
    FakeNetTable net_;
    FakeProcessTable processes_;
    CountedCommandLines command_lines_{processes_};
    std::unique_ptr<AdvancedTamperDefense> defense_;
    std::unique_ptr<DefenseAnalysis> analysis_;
    std::unique_ptr<TrafficMonitor> monitor_;
};

TEST_F(MonitorThreatAnalysis, CommandLineIsReadOncePerProcessAndAgainForAReusedId) {
    processes_.add(PID, "tool.exe", tool_, "\"" + tool_ + "\" --quiet", 133'000'000'000'000'000ULL);
    poll(3);
    for (const ConnectionRecord& record : latest()) EXPECT_FALSE(record.threat) << record.local;
    // Six analyses of one running process: one read.
    EXPECT_EQ(command_lines_.reads, 1);

    // The id now names a new process that carries an encoded command. Once the
    // monitor's process lookup has expired, its start time differs from the one the
    // first reading was kept under, so the old clean finding must not be reused.
    processes_.replace(PID, "tool.exe", tool_, "\"" + tool_ + "\" -Enc SQBFAFgA", 133'000'000'000'500'000ULL);
    clock_.time = clock_.time + TrafficMonitor::PROC_CACHE_SECONDS;
    poll(1);
    const auto records = latest();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].threat);
    EXPECT_EQ(records[0].threat_reason, "MSX Decoding / Obfuscated Exploit Prevented: '-enc ' in tool.exe");
    EXPECT_EQ(records[0].mode_action, "BLOCKED");
    EXPECT_EQ(processes_.terminated(), std::vector<std::uint32_t>{PID});
    EXPECT_EQ(command_lines_.reads, 2);
}

TEST_F(MonitorThreatAnalysis, WithoutAStartTimeEverySocketReadsTheCommandLine) {
    // A process whose creation time cannot be read gives the analysis nothing to key
    // a finding on: it reads the line each time, as it would for an unknown process.
    processes_.add(PID, "tool.exe", tool_, "\"" + tool_ + "\" --quiet", std::nullopt);
    poll(2);
    EXPECT_EQ(command_lines_.reads, 4);
}

// Within the 5 seconds the process lookup is cached, the id is handed to another
// process: its command line is examined afresh, whichever of the two was caught.
TEST_F(MonitorThreatAnalysis, AnIdReusedWithinTheCacheTimeIsExaminedAfresh) {
    const std::string clean = "\"" + tool_ + "\" --quiet";
    const std::string encoded = "\"" + tool_ + "\" -Enc SQBFAFgA";
    const struct {
        const char* label;
        std::string first;
        std::string second;
    } cases[] = {
        {"a clean process replaces a caught one", encoded, clean},
        {"a caught process replaces a clean one", clean, encoded},
    };
    std::uint64_t started = 133'000'000'000'000'000ULL;
    net_.set_result = 1;  // the caught process's connections stay for the next poll
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        processes_.protected_pids.insert(PID);  // ended below by the test, not by the verdict
        processes_.replace(PID, "tool.exe", tool_, c.first, ++started);
        poll(1);
        ASSERT_EQ(latest().at(0).threat, c.first == encoded);

        processes_.replace(PID, "tool.exe", tool_, c.second, ++started);
        clock_.time = clock_.time + 1.0;  // 2.5 s after the first look: the lookup is still cached
        poll(1);
        const auto records = latest();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].threat, c.second == encoded);
        EXPECT_EQ(records[0].mode_action, c.second == encoded ? "BLOCKED" : "ALLOWED");
        clock_.time = clock_.time + 60.0;  // past every window before the next case
    }
}

// Three sockets each for two processes: each poll reads each process's creation time
// and file times once, and reads them again on the next poll.
TEST_F(MonitorThreatAnalysis, ProcessFactsAreReadOncePerProcessInEachPoll) {
    constexpr std::uint32_t OTHER = 600;
    processes_.add(PID, "tool.exe", tool_, "\"" + tool_ + "\"", 133'000'000'000'000'000ULL);
    processes_.add(OTHER, "tool.exe", tool_, "\"" + tool_ + "\"", 133'000'000'000'000'001ULL);
    net_.add_established(PID, "10.0.0.5", 50002, "93.184.216.36", 443);
    for (std::uint16_t port = 50003; port < 50006; ++port) net_.add_established(OTHER, "10.0.0.5", port, "93.184.216.40", 443);
    for (int polls = 1; polls <= 2; ++polls) {
        poll(1);
        EXPECT_EQ(processes_.creation_time_calls(), 2 * polls);
        EXPECT_EQ(files_.times_reads, 2 * polls);
        EXPECT_EQ(latest().size(), 6u);
    }
}

// Fan-out is counted per socket: in one poll, the eighth distinct address of an
// unsigned program is the first of its records flagged.
TEST_F(MonitorThreatAnalysis, SocketRulesStillLookAtEachSocketOfAProcess) {
    const std::string unsigned_tool = unique_path("C:\\Tools", "unsigned.exe");
    files_.add(unsigned_tool, "MZ", clock_.now(), 1e6);
    constexpr std::uint32_t SCANNER = 700;
    processes_.add(SCANNER, "unsigned.exe", unsigned_tool, "\"" + unsigned_tool + "\"", 133'000'000'000'000'002ULL);
    for (int n = 1; n <= 9; ++n)
        net_.add_established(SCANNER, "10.0.0.5", static_cast<std::uint16_t>(51000 + n), "198.51.100." + std::to_string(n), 443);
    poll(1);
    std::vector<std::string> reasons;
    for (const ConnectionRecord& record : latest())
        if (record.pid == SCANNER) reasons.push_back(record.threat_reason);
    const std::vector<std::string> expected = {"", "", "", "", "", "", "",
                                               "Multi-IP Fanout: Contacted 8 external servers in 12s",
                                               "Multi-IP Fanout: Contacted 9 external servers in 12s"};
    EXPECT_EQ(reasons, expected);
}

}  // namespace
}  // namespace varto::testing
