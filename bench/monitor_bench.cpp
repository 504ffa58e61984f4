// Cost of whole monitor polls: the socket table read, the process lookup, the threat
// analysis, the verdict from the stored decisions, the records and the log, for
// synthetic tables of 100, 1,000 and 10,000 sockets spread over 200 programs. The
// socket and process tables and the file checks are in-memory stand-ins with warm
// caches; reading a command line costs about what a real one does (20 microseconds of
// CPU: opening the process and reading its memory). Polls are 1.5 s apart on the
// monitor's clock, so its process lookup is refreshed every few polls as in a real run.
// Beside each poll's cost it prints the floor: only building the records from the
// table, which no poll can go below.
//
// A second benchmark runs ten minutes of polls on the monitor's clock in `windows`
// mode, where every program is unknown, blocked, cut and asked about, while
// connections come and go and programs restart under new process ids; it prints how
// much the heap grew, so a cache or log that is not bounded shows as growth.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_facilities.h"
#include "core/config/config_manager.h"
#include "core/defense/tamper_defense.h"
#include "core/monitor/defense_analysis.h"
#include "core/monitor/traffic_monitor.h"
#include "unit/own_temp_folder.h"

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

// The process id each program runs under; a restart gives it a new one.
class ProgramIds {
public:
    ProgramIds() {
        for (int program = 0; program < PROGRAMS; ++program)
            ids_.push_back(FIRST_PID + static_cast<std::uint32_t>(program));
    }
    std::uint32_t of(int program) const { return ids_[static_cast<std::size_t>(program)]; }
    void restart(int program) { ids_[static_cast<std::size_t>(program)] = next_++; }

private:
    std::vector<std::uint32_t> ids_;
    std::uint32_t next_ = FIRST_PID + 100'000;
};

// 200 running programs; a lookup returns a copy, as the real table builds a new record.
class BenchProcesses final : public ProcessTable {
public:
    explicit BenchProcesses(const ProgramIds& ids) { follow(ids); }
    // The table after restarts: only the programs' current ids run.
    void follow(const ProgramIds& ids) {
        processes_.clear();
        for (int program = 0; program < PROGRAMS; ++program) {
            const std::uint32_t pid = ids.of(program);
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
    std::unique_ptr<ProcessHandle> open(std::uint32_t) override { return nullptr; }

private:
    std::map<std::uint32_t, ProcessInfo> processes_;
};

// A tenth of the sockets are UDP endpoints without a remote end; the rest are
// established TCP connections to a handful of addresses per program. In each later
// generation a tenth of the connections are new ones (other local ports).
class BenchNet final : public NetTable {
public:
    BenchNet(int sockets, const ProgramIds& ids) : sockets_(sockets) { follow(ids, 0); }
    void follow(const ProgramIds& ids, int generation) {
        tcp_.clear();
        udp_.clear();
        for (int i = 0; i < sockets_; ++i) {
            const int program = i % PROGRAMS;
            const std::uint32_t pid = ids.of(program);
            const int moved = i % 10 == 1 ? generation * 97 : 0;
            const auto local_port = static_cast<std::uint16_t>(40000 + (i + moved) % 20000);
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
    unsigned long set_tcp_entry(const TcpRow&) override {
        ++cuts;
        return 0;
    }
    long cuts = 0;

private:
    int sockets_;
    std::vector<TcpConnection> tcp_;
    std::vector<UdpEndpoint> udp_;
};

// The whole monitor of a running program. In `user` mode with an allow decision stored
// for every program: the common steady state, in which nothing is severed.
struct MonitorRig {
    explicit MonitorRig(int sockets, const char* mode = "user")
        : dir(varto::testing::own_temp_folder("varto_monitor_bench")),
          system((dir / "VartoFirewall").string()),
          processes(ids),
          net(sockets, ids) {
        fs::remove_all(dir);
        store = std::make_unique<ConfigManager>(system, registry, protector, protected_files);
        store->with_data([mode](ConfigMap& data) {
            data["mode"] = mode;
            for (int program = 0; program < PROGRAMS; ++program) data["user_mode_rules"][program_path(program)] = "allow";
        });
        reputation = std::make_unique<FileReputationEngine>(runner, system, files, clock);
        defense = std::make_unique<AdvancedTamperDefense>(
            DefenseServices{runner, system, registry, protector, protected_files, *reputation, command_lines, clock, service_status}, store.get());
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
    // One program restarts and a tenth of the connections are replaced by new ones.
    void churn(int generation) {
        ids.restart(generation % PROGRAMS);
        processes.follow(ids);
        net.follow(ids, generation);
    }

    fs::path dir;
    BenchRunner runner;
    BenchSystem system;
    BenchRegistry registry;
    BenchProtector protector;
    BenchProtectedFiles protected_files{(dir / "ProgramData").string()};
    BenchFiles files;
    BenchClock clock;
    BenchCommandLines command_lines;
    testing::FakeServiceStatus service_status;
    ProgramIds ids;
    BenchProcesses processes;
    BenchNet net;
    std::unique_ptr<ConfigManager> store;
    std::unique_ptr<FileReputationEngine> reputation;
    std::unique_ptr<AdvancedTamperDefense> defense;
    std::unique_ptr<DefenseAnalysis> analysis;
    std::unique_ptr<TrafficMonitor> monitor;
};

// CPU time of the calling thread: the poll runs on it, and the machine may be busy
// with other work that wall time would count.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The floor under any poll: reading both socket tables and building each socket's
// record from what is already known of its process, the previous poll's records
// giving way to the new ones. No lookup, analysis or verdict.
class RecordFloor {
public:
    explicit RecordFloor(BenchNet& net) : net_(net) {
        for (int program = 0; program < PROGRAMS; ++program) {
            ConnectionRecord& known = known_[FIRST_PID + static_cast<std::uint32_t>(program)];
            known.process = "app" + std::to_string(program) + ".exe";
            known.path = program_path(program);
            known.publisher = "Bench Publisher";
            known.signature = "[Valid]";
            known.sha256 = std::string(64, 'a');
            known.mode_action = VERDICT_ALLOWED_TEXT;
        }
    }

    void build() {
        const auto tcp = net_.tcp_connections();
        const auto udp = net_.udp_endpoints();
        std::vector<ConnectionRecord> records;
        records.reserve(tcp->size() + udp->size());
        for (const auto& c : *tcp) add(records, c.pid, c.local_address, c.local_port, c.remote_address, c.remote_port, "TCP", c.status);
        for (const auto& u : *udp) add(records, u.pid, u.local_address, u.local_port, "*", 0, "UDP", "OPEN");
        latest_ = std::move(records);
    }
    std::size_t size() const { return latest_.size(); }

private:
    void add(std::vector<ConnectionRecord>& records, std::uint32_t pid, const std::string& local_ip,
             std::uint16_t local_port, const std::string& remote_ip, std::uint16_t remote_port, const char* protocol,
             const std::string& status) {
        const ConnectionRecord& known = known_.at(pid);
        ConnectionRecord record;
        record.timestamp = "14:07:09";
        record.pid = pid;
        record.process = known.process;
        record.path = known.path;
        record.publisher = known.publisher;
        record.signature = known.signature;
        record.sha256 = known.sha256;
        record.local = endpoint(local_ip, local_port);
        record.remote = remote_port != 0 ? endpoint(remote_ip, remote_port) : "-";
        record.remote_ip = remote_ip;
        record.remote_port = remote_port;
        record.protocol = protocol;
        record.status = status;
        record.direction = remote_port != 0 ? "OUTBOUND" : "INBOUND";
        record.mode_action = known.mode_action;
        records.push_back(std::move(record));
    }

    static std::string endpoint(const std::string& address, std::uint16_t port) {
        char digits[8];
        const char* const begin = digits;
        const char* const end = std::to_chars(digits, digits + sizeof digits, port).ptr;
        std::string text;
        text.reserve(address.size() + 1 + static_cast<std::size_t>(end - begin));
        text += address;
        text += ':';
        text.append(begin, end);
        return text;
    }

    BenchNet& net_;
    std::unordered_map<std::uint32_t, ConnectionRecord> known_;
    std::vector<ConnectionRecord> latest_;
};

// Beside Google Benchmark's own figures: the poll's CPU time per socket, the floor's,
// and how many times the floor the poll costs.
void BM_MonitorPoll(benchmark::State& state) {
    const auto sockets = static_cast<double>(state.range(0));
    MonitorRig rig(static_cast<int>(state.range(0)));
    for (int i = 0; i < 4; ++i) rig.poll();  // warm every cache
    const long reads_before = rig.command_lines.reads;
    const double poll_start = thread_cpu_seconds();
    for (auto _ : state) rig.poll();
    const double poll_cpu = thread_cpu_seconds() - poll_start;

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

    RecordFloor floor(rig.net);
    floor.build();  // warm, as the poll was
    const auto floor_runs = std::max<std::int64_t>(state.iterations(), 10);
    const double floor_start = thread_cpu_seconds();
    for (std::int64_t i = 0; i < floor_runs; ++i) floor.build();
    const double floor_cpu = thread_cpu_seconds() - floor_start;
    if (floor.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the floor built too few records");

    const double poll_us = poll_cpu * 1e6 / static_cast<double>(state.iterations()) / sockets;
    const double floor_us = floor_cpu * 1e6 / static_cast<double>(floor_runs) / sockets;
    state.counters["cpu_us_per_socket"] = poll_us;
    state.counters["floor_us_per_socket"] = floor_us;
    state.counters["ratio_to_floor"] = floor_us > 0 ? poll_us / floor_us : 0;
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_MonitorPoll)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

// Bytes the heap holds for the program (main arena and large blocks): the polls run
// on this thread.
double heap_kib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// Ten minutes of 1.5 s polls after one minute of warming up. The caches fill in the
// first minutes (the process lookup up to its bound as programs restart); growth in
// the last five minutes is what a leak would show.
void BM_MonitorTenMinutes(benchmark::State& state) {
    constexpr int POLLS_PER_MINUTE = 40;
    for (auto _ : state) {
        MonitorRig rig(static_cast<int>(state.range(0)), "windows");
        std::atomic<long> prompts = 0;
        rig.monitor->set_on_prompt_request([&prompts](const ConnectionRecord&) { ++prompts; });
        int generation = 0;
        const auto minutes = [&](int count) {
            for (int poll = 0; poll < count * POLLS_PER_MINUTE; ++poll) {
                rig.churn(++generation);
                rig.poll();
            }
        };
        minutes(1);
        const double start = heap_kib();
        minutes(5);
        const double middle = heap_kib();
        minutes(5);
        const double end = heap_kib();
        state.counters["heap_after_1_min_kib"] = start;
        state.counters["growth_min_1_to_6_kib"] = middle - start;
        state.counters["growth_min_6_to_11_kib"] = end - middle;
        state.counters["cuts"] = static_cast<double>(rig.net.cuts);
        state.counters["prompts"] = static_cast<double>(prompts.load());
        state.counters["process_ids_seen"] = static_cast<double>(PROGRAMS + generation);
        if (rig.net.cuts == 0 || prompts.load() == 0) state.SkipWithError("nothing was cut or asked about");
    }
}

BENCHMARK(BM_MonitorTenMinutes)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
