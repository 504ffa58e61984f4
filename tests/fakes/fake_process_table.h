// ProcessTable for tests: the running processes are a public list. A pid in
// `vanished` is listed but gone by the time it is asked about on its own. open() holds
// the process as it is at that moment; ending it through that handle removes it from
// the list, unless its pid is in `protected_pids` or the list no longer holds that very
// process (same id, same creation time). Safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace varto::testing {

class FakeProcessTable : public ProcessTable {
public:
    std::optional<std::vector<ProcessInfo>> list(ProcessFields fields) override;
    std::optional<ProcessInfo> info(std::uint32_t pid, ProcessFields fields) override;
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override;
    std::unique_ptr<ProcessHandle> open(std::uint32_t pid) override;

    void add(std::uint32_t pid, const std::string& name, const std::string& path,
             std::optional<std::string> command_line = std::nullopt,
             std::optional<std::uint64_t> started = std::nullopt);
    // Ends `pid` and starts a new process under the same id, as the system does when it
    // hands a freed id out again.
    void replace(std::uint32_t pid, const std::string& name, const std::string& path,
                 std::optional<std::string> command_line, std::optional<std::uint64_t> started);
    std::vector<std::uint32_t> terminated() const;
    // How many times list(), info() and creation_time() were called.
    int list_calls() const;
    int info_calls() const;
    int creation_time_calls() const;
    int open_calls() const;

    std::vector<ProcessInfo> processes;
    bool listable = true;
    std::set<std::uint32_t> vanished;
    std::set<std::uint32_t> protected_pids;
    // Processes that run without elevation; every other one is elevated.
    std::set<std::uint32_t> unelevated_pids;
    // The exit code a process ends with when it is waited for without a limit (0 if unset).
    std::map<std::uint32_t, std::uint32_t> exit_codes;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> terminated_;
    int list_calls_ = 0;
    int info_calls_ = 0;
    int creation_time_calls_ = 0;
    int open_calls_ = 0;
};

}  // namespace varto::testing
