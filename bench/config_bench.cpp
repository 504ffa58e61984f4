// Cost of one save of a large configuration: 1,000 decisions in each decision map
// and 1,000 checklist records, sealed and written through the temporary file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "core/config/config_json.h"
#include "core/config/config_manager.h"

namespace {

namespace fs = std::filesystem;

// The smallest facilities the store needs; the benchmark measures the store only.
class BenchSystem : public varto::SystemInfo {
public:
    explicit BenchSystem(std::string dir) : dir_(std::move(dir)) {}
    bool is_user_an_admin() override { return true; }
    bool restart_elevated(const std::string&, const std::string&) override { return false; }
    std::string system32_dir() override { return "C:\\Windows\\System32"; }
    std::optional<std::string> get_env(const std::string&) override { return std::nullopt; }
    std::string own_exe_path() override { return "C:\\VartoFirewall.exe"; }
    std::string temp_dir() override { return dir_; }
    std::string data_dir() override { return dir_; }

private:
    std::string dir_;
};

class BenchRegistry : public varto::Registry {
public:
    std::optional<std::string> read_string(varto::RegRoot, varto::RegView, const std::string&,
                                           const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::uint32_t> read_dword(varto::RegRoot, varto::RegView, const std::string&,
                                            const std::string&) override {
        return std::nullopt;
    }
    bool write_string(varto::RegRoot, varto::RegView, const std::string&, const std::string&,
                      const std::string&) override {
        return true;
    }
    bool delete_value(varto::RegRoot, varto::RegView, const std::string&, const std::string&) override { return true; }
    std::vector<std::string> subkeys(varto::RegRoot, varto::RegView, const std::string&) override { return {}; }
};

class BenchProtector : public varto::DataProtector {
public:
    std::optional<std::string> protect(const std::string& plain, const std::string&) override { return plain; }
    std::optional<std::string> unprotect(const std::string& blob) override { return blob; }
};

struct LargeStore {
    LargeStore() : dir(fs::temp_directory_path() / "varto_config_bench"), system((dir / "VartoFirewall").string()) {
        fs::remove_all(dir);
        store = std::make_unique<varto::ConfigManager>(system, registry, protector);
        store->with_data([](varto::ConfigMap& data) {
            for (int i = 0; i < 1000; ++i) {
                const std::string path = "C:\\Program Files\\Vendor " + std::to_string(i) + "\\Produkt\xC3\xA9 " +
                                         std::to_string(i) + "\\app" + std::to_string(i) + ".exe";
                const char* verdict = i % 3 == 0 ? "block" : "allow";
                for (const char* map : {"strict_mode_rules", "windows_mode_rules", "user_mode_rules", "preset_rules"})
                    data[map][path] = verdict;
                const std::string name = "Program " + std::to_string(i);
                data["user_mode_allowed_apps"][name] = {{"name", name}, {"path", path}, {"allowed", i % 2 == 0}};
            }
        });
    }
    ~LargeStore() { fs::remove_all(dir); }
    fs::path dir;
    BenchSystem system;
    BenchRegistry registry;
    BenchProtector protector;
    std::unique_ptr<varto::ConfigManager> store;
};

void BM_SaveConfigWith1000DecisionsPerMap(benchmark::State& state) {
    LargeStore large;
    for (auto _ : state) {
        if (!large.store->save_config()) state.SkipWithError("save failed");
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(large.dir / "VartoFirewall" / "firewall_config.json"));
}
BENCHMARK(BM_SaveConfigWith1000DecisionsPerMap)->Unit(benchmark::kMillisecond);

void BM_CanonicalTextWith1000DecisionsPerMap(benchmark::State& state) {
    LargeStore large;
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
