/*
 * Starts no real process: each request is recorded under the mutex, then answered by the test's
 * handler or by the `detached_start_succeeds` switch. Watched starts also create a process record
 * shared between the returned handle and `started`.
 */
#include "fakes/fake_process_runner.h"

namespace varto::testing {

RunResult FakeProcessRunner::exited(int exit_code, std::string output) {
    RunResult result;
    result.started = true;
    result.exit_code = exit_code;
    result.output = std::move(output);
    return result;
}

RunResult FakeProcessRunner::run(const std::string& exe, const std::vector<std::string>& args,
                                 const RunOptions& options) {
    std::lock_guard lock(mutex_);
    calls_.push_back({exe, args, options, false, 0});
    // The handler runs with the non-recursive mutex held, so it must not call back into this
    // runner, not even calls().
    return handler_ ? handler_(exe, args, options) : exited(0);
}

bool FakeProcessRunner::start_detached(const std::string& exe, const std::vector<std::string>& args,
                                       unsigned long creation_flags) {
    std::lock_guard lock(mutex_);
    calls_.push_back({exe, args, RunOptions{}, true, creation_flags});
    return detached_start_succeeds;
}

std::unique_ptr<ProcessHandle> FakeProcessRunner::start_watched(const std::string& exe,
                                                                const std::vector<std::string>& args,
                                                                unsigned long creation_flags) {
    std::lock_guard lock(mutex_);
    calls_.push_back({exe, args, RunOptions{}, true, creation_flags});
    if (!detached_start_succeeds) return nullptr;
    auto process = std::make_shared<FakeProcess>();
    // Numbered by the list's size before the push: the first process gets pid 1000 and start time
    // 1000, the second 1001 for both.
    process->pid = 1000 + static_cast<std::uint32_t>(started.size());
    process->started = 1000 + started.size();
    process->path = exe;
    // Pushes a copy of the pointer before the move below, so the test keeps its share.
    started.push_back(process);
    return std::make_unique<FakeProcessHandle>(std::move(process));
}

void FakeProcessRunner::on_run(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRun> FakeProcessRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace varto::testing
