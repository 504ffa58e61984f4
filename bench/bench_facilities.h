// In-memory stand-ins for the platform facilities, shared by the benchmarks: each
// answers at once (or, for a command-line read, at about a real read's cost) so that
// a benchmark measures the code above them only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "core/defense/tamper_defense.h"
#include "fakes/fake_protected_files.h"
#include "fakes/fake_service_status.h"
#include "platform/dpapi.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "unit/own_temp_folder.h"

namespace varto::bench {

// Burns CPU for `cost`, standing in for work a fake skips (a real system call).
inline void spin_for(std::chrono::microseconds cost) {
    const auto until = std::chrono::steady_clock::now() + cost;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Every program run succeeds.
class BenchRunner final : public ProcessRunner {
public:
    RunResult run(const std::string&, const std::vector<std::string>&, const RunOptions&) override {
        RunResult result;
        result.started = true;
        result.exit_code = 0;
        return result;
    }
    bool start_detached(const std::string&, const std::vector<std::string>&, unsigned long) override { return false; }
    std::unique_ptr<ProcessHandle> start_watched(const std::string&, const std::vector<std::string>&,
                                                 unsigned long) override {
        return nullptr;
    }
};

class BenchSystem final : public SystemInfo {
public:
    explicit BenchSystem(std::string dir = {}) : dir_(std::move(dir)) {}
    bool is_user_an_admin() override { return true; }
    bool restart_elevated(const std::string&, const std::string&) override { return false; }
    std::string system32_dir() override { return "C:\\Windows\\System32"; }
    std::string program_files_dir() override { return "C:\\Program Files"; }
    std::string known_folder(KnownFolder folder) override {
        return folder == KnownFolder::Windows ? "C:\\Windows" : folder == KnownFolder::ProgramFiles ? "C:\\Program Files" : "";
    }
    std::optional<std::string> get_env(const std::string&) override { return std::nullopt; }
    std::string own_exe_path() override { return "C:\\VartoFirewall.exe"; }
    std::string temp_dir() override { return dir_; }
    std::string data_dir() override { return dir_; }

private:
    std::string dir_;
};

// An empty registry that accepts every write.
class BenchRegistry final : public Registry {
public:
    std::optional<std::string> read_string(RegRoot, RegView, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::uint32_t> read_dword(RegRoot, RegView, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    bool write_string(RegRoot, RegView, const std::string&, const std::string&, const std::string&) override {
        return true;
    }
    bool delete_value(RegRoot, RegView, const std::string&, const std::string&) override { return true; }
    std::vector<std::string> subkeys(RegRoot, RegView, const std::string&) override { return {}; }
};

class BenchProtector final : public DataProtector {
public:
    std::optional<std::string> protect(const std::string& plain, const std::string&) override { return plain; }
    std::optional<std::string> protect_for_machine(const std::string& plain, const std::string&) override { return plain; }
    std::optional<std::string> unprotect(const std::string& blob) override { return blob; }
};

// The admin-only folder (where the seal key lives) as a folder below the benchmark's own.
class BenchProtectedFiles final : public testing::FakeProtectedFiles {
public:
    explicit BenchProtectedFiles(std::string folder) { base = std::move(folder); }
};

// Every program exists, unchanged for a month: after the first look all answers come
// from the metadata cache.
class BenchFiles final : public FileSource {
public:
    bool exists(const std::string&) override { return true; }
    std::optional<files::FileTimes> times(const std::string&) override { return files::FileTimes{MONTH_AGO, MONTH_AGO}; }
    bool read_chunks(const std::string&, std::size_t, const std::function<void(std::string_view)>& sink) override {
        sink("MZ");
        return true;
    }
    FileSignature signature(const std::string&) override { return {FileSignature::Status::Valid, "Bench Publisher"}; }
    static constexpr std::int64_t MONTH_AGO = 1'690'000'000LL * 1'000'000'000LL;
};

// A command-line read costs what a real one does: about 20 microseconds of CPU.
class BenchCommandLines final : public ProcessCommandLines {
public:
    std::optional<std::string> command_line(std::uint32_t pid) override {
        ++reads;
        spin_for(std::chrono::microseconds(20));
        return "\"C:\\Program Files\\App" + std::to_string(pid) + "\\app.exe\" --background --profile default";
    }
    long reads = 0;
};

// A configuration store in a temporary folder of its own, removed again at the end.
struct BenchConfigStore {
    explicit BenchConfigStore(const std::string& folder_name)
        : dir(testing::own_temp_folder(folder_name)), system((dir / "VartoFirewall").string()) {
        std::filesystem::remove_all(dir);
        store = std::make_unique<ConfigManager>(system, registry, protector, protected_files);
    }
    ~BenchConfigStore() { std::filesystem::remove_all(dir); }
    BenchConfigStore(const BenchConfigStore&) = delete;
    BenchConfigStore& operator=(const BenchConfigStore&) = delete;

    std::filesystem::path dir;
    BenchSystem system;
    BenchRegistry registry;
    BenchProtector protector;
    BenchProtectedFiles protected_files{(dir / "ProgramData").string()};
    std::unique_ptr<ConfigManager> store;
};

}  // namespace varto::bench
