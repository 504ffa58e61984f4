/*
 * Simulates the system's process list over entries the test adds, replaces or marks as vanished.
 * Queries copy data out under the mutex, while open() builds a separate process record whose
 * termination callback reaches back into the table. That callback is how a kill through a handle
 * removes the entry and lands in terminated().
 */
#include "fakes/fake_process_table.h"

#include <algorithm>

#include "fakes/fake_process_handle.h"

namespace varto::testing {
namespace {

ProcessInfo with_fields(ProcessInfo process, ProcessFields fields) {
    // `process` is a by-value copy, so the table's own entry keeps its command line.
    if (fields == ProcessFields::NameAndPath) process.command_line.reset();
    return process;
}

}  // namespace

std::optional<std::vector<ProcessInfo>> FakeProcessTable::list(ProcessFields fields) {
    std::lock_guard lock(mutex_);
    ++list_calls_;
    if (!listable) return std::nullopt;
    std::vector<ProcessInfo> out;
    for (const ProcessInfo& process : processes) out.push_back(with_fields(process, fields));
    return out;
}

std::optional<ProcessInfo> FakeProcessTable::info(std::uint32_t pid, ProcessFields fields) {
    std::lock_guard lock(mutex_);
    ++info_calls_;
    // Hides the pid from single lookups only; list() still shows it, like a process that ended
    // just after being listed.
    if (vanished.contains(pid)) return std::nullopt;
    const auto it = std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    if (it == processes.end()) return std::nullopt;
    return with_fields(*it, fields);
}

std::optional<std::uint64_t> FakeProcessTable::creation_time(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    ++creation_time_calls_;
    if (vanished.contains(pid)) return std::nullopt;
    const auto it = std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    if (it == processes.end()) return std::nullopt;
    // May itself be empty, which a caller cannot tell from a missing process.
    return it->started;
}

std::unique_ptr<ProcessHandle> FakeProcessTable::open(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    ++open_calls_;
    if (vanished.contains(pid)) return nullptr;
    const auto it = std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    if (it == processes.end()) return nullptr;
    auto process = std::make_shared<FakeProcess>();
    process->pid = pid;
    process->started = it->started;
    process->path = it->path;
    process->elevated = !unelevated_pids.contains(pid);
    // Takes effect when a wait without a limit ends the process; such an end leaves the table
    // entry in place.
    if (const auto code = exit_codes.find(pid); code != exit_codes.end()) process->ends_with = code->second;
    // Copied because the callback runs later, when `it` may no longer be valid.
    const std::optional<std::uint64_t> started = it->started;
    // Runs after open() has released the mutex, hence its own lock; it captures `this`, so the
    // table must outlive the handle's use.
    process->may_terminate = [this, pid, started] {
        std::lock_guard inner(mutex_);
        if (protected_pids.contains(pid)) return false;
        // Pid and start time must both match: a handle opened on pid 42 started at 100 cannot kill
        // a replacement 42 started at 200.
        const auto removed =
            std::erase_if(processes, [&](const ProcessInfo& p) { return p.pid == pid && p.started == started; });
        if (removed == 0) return false;
        terminated_.push_back(pid);
        return true;
    };
    return std::make_unique<FakeProcessHandle>(std::move(process));
}

void FakeProcessTable::add(std::uint32_t pid, const std::string& name, const std::string& path,
                           std::optional<std::string> command_line, std::optional<std::uint64_t> started) {
    std::lock_guard lock(mutex_);
    processes.push_back(ProcessInfo{pid, name, path, std::move(command_line), started});
}

void FakeProcessTable::replace(std::uint32_t pid, const std::string& name, const std::string& path,
                               std::optional<std::string> command_line, std::optional<std::uint64_t> started) {
    std::lock_guard lock(mutex_);
    // Removes every entry with this pid, so lookups find the new one; an unknown pid is simply
    // added.
    std::erase_if(processes, [&](const ProcessInfo& p) { return p.pid == pid; });
    processes.push_back(ProcessInfo{pid, name, path, std::move(command_line), started});
}

std::vector<std::uint32_t> FakeProcessTable::terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

int FakeProcessTable::list_calls() const {
    std::lock_guard lock(mutex_);
    return list_calls_;
}

int FakeProcessTable::creation_time_calls() const {
    std::lock_guard lock(mutex_);
    return creation_time_calls_;
}

int FakeProcessTable::open_calls() const {
    std::lock_guard lock(mutex_);
    return open_calls_;
}

int FakeProcessTable::info_calls() const {
    std::lock_guard lock(mutex_);
    return info_calls_;
}

}  // namespace varto::testing
