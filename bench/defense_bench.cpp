// Cost of the threat analysis in one warm poll: analyze_event for every socket of a
// synthetic table (100, 1,000 and 10,000 sockets spread over 200 programs), with the
// file checks answered from the warm metadata cache and a command-line read that costs
// about what a real one does (20 microseconds of CPU: opening the process and reading
// its memory).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_facilities.h"
#include "core/defense/tamper_defense.h"
#include "unit/own_temp_folder.h"

namespace {

using namespace varto;
using namespace varto::bench;

constexpr int PROGRAMS = 200;
constexpr int ADDRESSES_PER_PROGRAM = 5;  // below the fan-out threshold, as for ordinary programs

class BenchClock final : public Clock {
public:
    double now() override { return time += 0.0001; }
    std::string local_timestamp() override { return "2024-03-05 14:07:09"; }
    double time = 1'700'000'000.0;
};

std::vector<SocketEvent> synthetic_table(int sockets, bool start_known) {
    std::vector<SocketEvent> table;
    table.reserve(static_cast<std::size_t>(sockets));
    for (int i = 0; i < sockets; ++i) {
        const int program = i % PROGRAMS;
        SocketEvent event;
        event.pid = 1000 + static_cast<std::uint32_t>(program);
        event.process_name = "app" + std::to_string(program) + ".exe";
        event.exe_path = "C:\\Program Files\\App" + std::to_string(program) + "\\app" + std::to_string(program) + ".exe";
        event.local_ip = "10.0.0.5";
        event.local_port = static_cast<std::uint16_t>(40000 + i % 20000);
        if (i % 10 == 0) {  // a tenth are listeners on ordinary ports
            event.remote_ip = "*";
            event.direction = Direction::Inbound;
        } else {
            const int host = (i / PROGRAMS) % ADDRESSES_PER_PROGRAM;
            event.remote_ip = "52." + std::to_string(program) + ".7." + std::to_string(host);
            event.remote_port = 443;
            event.direction = Direction::Outbound;
        }
        if (start_known) event.process_started = 133'000'000'000'000'000ULL + static_cast<std::uint64_t>(program);
        table.push_back(std::move(event));
    }
    return table;
}

void run_polls(benchmark::State& state, bool start_known) {
    const std::string dir = (varto::testing::own_temp_folder("varto_defense_bench")).string();
    BenchRunner runner;
    BenchSystem system(dir);
    BenchRegistry registry;
    BenchProtector protector;
    BenchFiles files;
    BenchClock clock;
    BenchCommandLines command_lines;
    BenchProtectedFiles protected_files(dir + "/ProgramData");
    varto::testing::FakeServiceStatus service_status;
    FileReputationEngine reputation(runner, system, files, clock);
    AdvancedTamperDefense defense(
        {runner, system, registry, protector, protected_files, reputation, command_lines, clock, service_status});

    const auto table = synthetic_table(static_cast<int>(state.range(0)), start_known);
    std::size_t threats = 0;
    for (const auto& event : table) threats += defense.analyze_event(event).is_threat ? 1 : 0;  // warm the caches
    for (auto _ : state) {
        for (const auto& event : table) {
            const ThreatReport report = defense.analyze_event(event);
            threats += report.is_threat ? 1 : 0;
            benchmark::DoNotOptimize(report);
        }
    }
    state.counters["threats"] = static_cast<double>(threats);
    state.SetComplexityN(state.range(0));
}

// The monitor passes each process's start time: the command line is read once per process.
void BM_DefensePoll(benchmark::State& state) { run_polls(state, true); }
// No start time: the command line is read for every socket of every poll.
void BM_DefensePollReadingEveryCommandLine(benchmark::State& state) { run_polls(state, false); }

BENCHMARK(BM_DefensePoll)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_DefensePollReadingEveryCommandLine)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
