// Cost of whole monitor polls: the socket table read, the process lookup, the threat
// analysis, the verdict from the stored decisions, the records and the log, for
// synthetic tables of 100, 1,000 and 10,000 sockets spread over 200 programs. The
// socket and process tables and the file checks are in-memory stand-ins with warm
// caches; reading a command line costs about what a real one does (20 microseconds of
// CPU: opening the process and reading its memory). Polls are 1.5 s apart on the
// monitor's clock, so its process lookup is refreshed every few polls as in a real run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_facilities.h"
#include "core/config/config_manager.h"
#include "core/defense/tamper_defense.h"
#include "core/monitor/defense_analysis.h"
#include "core/monitor/traffic_monitor.h"

namespace {

using namespace varto;
using namespace varto::bench;
namespace fs = std::filesystem;

constexpr int PROGRAMS = 200;
constexpr int ADDRESSES_PER_PROGRAM = 5;  // below the fan-out threshold, as for ordinary programs
constexpr std::uint32_t FIRST_PID = 1000;

std::string program_path(int program) {
    return "C:\\Program Files\\App" + std::to_string(program) + "\\app" + std::to_string(program) + ".exe";
}

// The monitor's clock: fixed within a poll, moved on by the benchmark between polls.
class BenchClock final : public Clock {
public:
    double now() override { return time; }
    std::string local_timestamp() override { return "2024-03-05 14:07:09"; }
    double time = 1'700'000'000.0;
};

// 200 running programs; a lookup returns a copy, as the real table builds a new record.
class BenchProcesses final : public ProcessTable {
public:
    BenchProcesses() {
        for (int program = 0; program < PROGRAMS; ++program) {
            const std::uint32_t pid = FIRST_PID + static_cast<std::uint32_t>(program);
            processes_[pid] = ProcessInfo{pid, "app" + std::to_string(program) + ".exe", program_path(program),
                                          std::nullopt, 133'000'000'000'000'000ULL + pid};
        }
    }
    std::optional<std::vector<ProcessInfo>> list(ProcessFields) override {
        std::vector<ProcessInfo> out;
        for (const auto& [pid, info] : processes_) out.push_back(info);
        return out;
    }
    std::optional<ProcessInfo> info(std::uint32_t pid, ProcessFields) override {
        const auto found = processes_.find(pid);
        if (found == processes_.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override {
        const auto found = processes_.find(pid);
        if (found == processes_.end()) return std::nullopt;
        return found->second.started;
    }
    bool terminate(std::uint32_t) override { return false; }

private:
    std::map<std::uint32_t, ProcessInfo> processes_;
};

// A tenth of the sockets are UDP endpoints without a remote end; the rest are
// established TCP connections to a handful of addresses per program.
class BenchNet final : public NetTable {
public:
    explicit BenchNet(int sockets) {
        for (int i = 0; i < sockets; ++i) {
            const int program = i % PROGRAMS;
            const std::uint32_t pid = FIRST_PID + static_cast<std::uint32_t>(program);
            const auto local_port = static_cast<std::uint16_t>(40000 + i % 20000);
            if (i % 10 == 0) {
                udp_.push_back(UdpEndpoint{IpFamily::V4, "10.0.0.5", local_port, pid});
            } else {
                const int host = (i / PROGRAMS) % ADDRESSES_PER_PROGRAM;
                tcp_.push_back(TcpConnection{IpFamily::V4, "10.0.0.5", local_port,
                                             "52." + std::to_string(program) + ".7." + std::to_string(host), 443,
                                             "ESTABLISHED", pid});
            }
        }
    }
    std::optional<std::vector<TcpConnection>> tcp_connections() override { return tcp_; }
    std::optional<std::vector<UdpEndpoint>> udp_endpoints() override { return udp_; }
    unsigned long set_tcp_entry(const TcpRow&) override { return 0; }

private:
    std::vector<TcpConnection> tcp_;
    std::vector<UdpEndpoint> udp_;
};

// The whole monitor of a running program in user mode, with an allow decision stored
// for every program: the common steady state, in which nothing is severed.
struct MonitorRig {
    explicit MonitorRig(int sockets)
        : dir(fs::temp_directory_path() / "varto_monitor_bench"),
          system((dir / "VartoFirewall").string()),
          net(sockets) {
        fs::remove_all(dir);
        store = std::make_unique<ConfigManager>(system, registry, protector);
        store->with_data([](ConfigMap& data) {
            data["mode"] = "user";
            for (int program = 0; program < PROGRAMS; ++program) data["user_mode_rules"][program_path(program)] = "allow";
        });
        reputation = std::make_unique<FileReputationEngine>(runner, system, files, clock);
        defense = std::make_unique<AdvancedTamperDefense>(
            DefenseServices{runner, system, registry, protector, *reputation, command_lines, clock}, store.get());
        analysis = std::make_unique<DefenseAnalysis>(*defense);
        monitor = std::make_unique<TrafficMonitor>(*store, nullptr, *analysis,
                                                   MonitorServices{net, processes, system, clock});
    }
    ~MonitorRig() {
        monitor.reset();
        defense.reset();
        store.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void poll() {
        monitor->poll_once();
        clock.time += 1.5;
    }

    fs::path dir;
    BenchRunner runner;
    BenchSystem system;
    BenchRegistry registry;
    BenchProtector protector;
    BenchFiles files;
    BenchClock clock;
    BenchCommandLines command_lines;
    BenchProcesses processes;
    BenchNet net;
    std::unique_ptr<ConfigManager> store;
    std::unique_ptr<FileReputationEngine> reputation;
    std::unique_ptr<AdvancedTamperDefense> defense;
    std::unique_ptr<DefenseAnalysis> analysis;
    std::unique_ptr<TrafficMonitor> monitor;
};

void BM_MonitorPoll(benchmark::State& state) {
    MonitorRig rig(static_cast<int>(state.range(0)));
    for (int i = 0; i < 4; ++i) rig.poll();  // warm every cache
    const long reads_before = rig.command_lines.reads;
    for (auto _ : state) rig.poll();

    std::size_t allowed = 0;
    {
        std::lock_guard guard(rig.monitor->lock);
        for (const ConnectionRecord& record : rig.monitor->active_connections)
            allowed += record.mode_action == VERDICT_ALLOWED_TEXT ? 1 : 0;
        state.counters["records"] = static_cast<double>(rig.monitor->active_connections.size());
    }
    // Every socket allowed and no command line read again: the poll measured is the
    // warm steady state, not a run of threats or severing.
    if (allowed != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every socket was allowed");
    state.counters["command_line_reads"] = static_cast<double>(rig.command_lines.reads - reads_before);
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_MonitorPoll)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace
