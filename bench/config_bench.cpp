// Cost of one save of a large configuration: 1,000 decisions in each decision map
// and 1,000 checklist records, sealed and written through the temporary file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench_facilities.h"
#include "core/config/config_json.h"
#include "core/config/config_manager.h"
#include "unit/own_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace varto::bench;

// Times three operations on a configuration store filled with 1,000 programs: a full save,
// building the canonical text and taking a snapshot. Each benchmark fills its own store before its
// timed loop, so the filling is not measured, and the store's folder is removed when it goes out
// of scope.
struct LargeStore : BenchConfigStore {
    LargeStore() : BenchConfigStore("varto_config_bench") {
        store->with_data([](varto::ConfigMap& data) {
            for (int i = 0; i < 1000; ++i) {
                // The bytes C3 A9 are é in UTF-8, so every path holds a non-ASCII character as
                // well as backslashes.
                const std::string path = "C:\\Program Files\\Vendor " + std::to_string(i) + "\\Produkt\xC3\xA9 " +
                                         std::to_string(i) + "\\app" + std::to_string(i) + ".exe";
                // Multiples of 3 from 0 to 999 give 334 blocked and 666 allowed programs.
                const char* verdict = i % 3 == 0 ? "block" : "allow";
                for (const char* map : {"strict_mode_rules", "windows_mode_rules", "user_mode_rules", "preset_rules"})
                    data[map][path] = verdict;
                const std::string name = "Program " + std::to_string(i);
                // The flag follows parity, not the verdict: program 0 is blocked in the maps yet
                // allowed here.
                data["user_mode_allowed_apps"][name] = {{"name", name}, {"path", path}, {"allowed", i % 2 == 0}};
            }
        });
    }
};

void BM_SaveConfigWith1000DecisionsPerMap(benchmark::State& state) {
    LargeStore large;
    for (auto _ : state) {
        if (!large.store->save_config()) state.SkipWithError("save failed");
    }
    // Read while the store still exists, since its destructor deletes the folder.
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(large.dir / "VartoFirewall" / "firewall_config.json"));
}
BENCHMARK(BM_SaveConfigWith1000DecisionsPerMap)->Unit(benchmark::kMillisecond);

void BM_CanonicalTextWith1000DecisionsPerMap(benchmark::State& state) {
    LargeStore large;
    // Taken once outside the loop, so only the text building is timed.
    const varto::ConfigMap data = large.store->snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(varto::config_json::canonical_text(data));
}
BENCHMARK(BM_CanonicalTextWith1000DecisionsPerMap)->Unit(benchmark::kMillisecond);

void BM_SnapshotWith1000DecisionsPerMap(benchmark::State& state) {
    LargeStore large;
    for (auto _ : state) benchmark::DoNotOptimize(large.store->snapshot());
}
BENCHMARK(BM_SnapshotWith1000DecisionsPerMap)->Unit(benchmark::kMillisecond);

}  // namespace
