// Cost of importing 10,000 decisions (2,500 in each decision map) into a store that
// already holds half of them, the other half new: reading the file, the preview, and
// merging into the configuration with its one sealed save. The firewall's part is the
// netsh batch of the mode application and is not measured here.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_facilities.h"
#include "core/config/config_manager.h"
#include "core/config/decisions_transfer.h"
#include "unit/own_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace varto::bench;
using varto::ConfigMap;
namespace transfer = varto::transfer;

std::string program_path(int i) {
    return "C:\\Program Files\\Vendor " + std::to_string(i) + "\\Produkt\xC3\xA9 " + std::to_string(i) + "\\app" +
           std::to_string(i) + ".exe";
}

// Maps of 2,500 decisions each; `offset` shifts which programs they name.
ConfigMap decisions(int offset) {
    ConfigMap data = ConfigMap::object();
    for (int i = 0; i < 2500; ++i) {
        const char* verdict = (i + offset) % 3 == 0 ? "block" : "allow";
        for (const char* map : {"strict_mode_rules", "windows_mode_rules", "user_mode_rules", "preset_rules"})
            data[map][program_path(i + offset)] = verdict;
    }
    data["blocked_domains"] = {"example.com", "news.example"};
    return data;
}

struct ImportStore : BenchConfigStore {
    ImportStore() : BenchConfigStore("varto_import_bench") {
        store->with_data([](ConfigMap& data) { data.update(decisions(1250)); });
    }
};

const std::string& file_text() {
    static const std::string text = transfer::export_text(decisions(0));
    return text;
}

void BM_ReadFileOf10000Decisions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(transfer::read_decisions(file_text()));
    state.counters["file_bytes"] = static_cast<double>(file_text().size());
}
BENCHMARK(BM_ReadFileOf10000Decisions)->Unit(benchmark::kMillisecond);

void BM_PreviewOf10000Decisions(benchmark::State& state) {
    ImportStore large;
    const transfer::DecisionsFile file = *transfer::read_decisions(file_text()).file;
    const ConfigMap data = large.store->snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(transfer::preview_import(data, file));
}
BENCHMARK(BM_PreviewOf10000Decisions)->Unit(benchmark::kMillisecond);

// Each round merges into a fresh copy of the same store and saves it.
void BM_MergeAndStore10000Decisions(benchmark::State& state) {
    ImportStore large;
    const transfer::DecisionsFile file = *transfer::read_decisions(file_text()).file;
    const ConfigMap before = large.store->snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        large.store->with_data([&](ConfigMap& data) { data = before; });
        state.ResumeTiming();
        if (!large.store->modify([&](ConfigMap& data) { transfer::apply_import(data, file, transfer::ImportMode::Merge); }))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_MergeAndStore10000Decisions)->Unit(benchmark::kMillisecond);

// The whole import as the dashboard runs it: read, preview, merge and save.
void BM_Import10000DecisionsEndToEnd(benchmark::State& state) {
    ImportStore large;
    const ConfigMap before = large.store->snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        large.store->with_data([&](ConfigMap& data) { data = before; });
        state.ResumeTiming();
        const transfer::ReadResult read = transfer::read_decisions(file_text());
        benchmark::DoNotOptimize(transfer::preview_import(large.store->snapshot(), *read.file));
        large.store->modify([&](ConfigMap& data) { transfer::apply_import(data, *read.file, transfer::ImportMode::Merge); });
    }
}
BENCHMARK(BM_Import10000DecisionsEndToEnd)->Unit(benchmark::kMillisecond);

}  // namespace
