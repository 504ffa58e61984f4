// Cost of one keystroke in the rules table's search: the stored decisions fetched,
// counted and filtered again, with 10,000 decisions stored across the three modes.
// A keystroke must cost well under a frame (16 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_facilities.h"
#include "core/config/config_manager.h"
#include "ui/model/rules_table.h"
#include "unit/own_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace varto::bench;

constexpr int DECISIONS = 10000;

struct DecisionStore : BenchConfigStore {
    DecisionStore() : BenchConfigStore("varto_rules_bench") {
        store->with_data([](varto::ConfigMap& data) {
            const char* maps[] = {"strict_mode_rules", "windows_mode_rules", "preset_rules"};
            for (int i = 0; i < DECISIONS; ++i) {
                // Every twentieth program has a non-ASCII folder, as localised installs do.
                const std::string folder = i % 20 == 0 ? "Produkt\xC3\xA9 " : "Product ";
                const std::string path = "C:\\Program Files\\Vendor " + std::to_string(i) + "\\" + folder +
                                         std::to_string(i) + "\\App" + std::to_string(i) + ".exe";
                data[maps[i % 3]][path] = i % 4 == 0 ? "block" : "allow";
            }
        });
    }
};

// The whole refill of one keystroke: fetch, counts, filter and search.
void BM_RulesRefillPerKeystroke10000(benchmark::State& state) {
    DecisionStore decisions;
    varto::ui::RulesTable table(*decisions.store, {});
    std::size_t rows = 0;
    for (auto _ : state) {
        const varto::ui::RulesShown shown = table.shown("All Modes", " app12 ");
        rows = shown.rows.size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["rows_kept"] = static_cast<double>(rows);
}
BENCHMARK(BM_RulesRefillPerKeystroke10000)->Unit(benchmark::kMillisecond);

// The filter and search alone over records already fetched.
void BM_RulesFilterOnly10000(benchmark::State& state) {
    DecisionStore decisions;
    const auto records = decisions.store->get_all_user_decisions();
    for (auto _ : state) benchmark::DoNotOptimize(varto::ui::kept_rules(records, "Windows Mode", "vendor 99"));
}
BENCHMARK(BM_RulesFilterOnly10000)->Unit(benchmark::kMillisecond);

// The listing of the stored decisions alone, which the refill starts with.
void BM_DecisionListing10000(benchmark::State& state) {
    DecisionStore decisions;
    for (auto _ : state) benchmark::DoNotOptimize(decisions.store->get_all_user_decisions());
}
BENCHMARK(BM_DecisionListing10000)->Unit(benchmark::kMillisecond);

}  // namespace
