// ProcessRunner for tests: records every call and answers through a handler the
// test sets (by default: started, exit code 0, no output). Safe to call from
// several threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_process_handle.h"
#include "platform/process.h"

namespace varto::testing {

struct RecordedRun {
    std::string exe;
    std::vector<std::string> args;
    RunOptions options;          // for run()
    bool detached = false;       // true for start_detached()
    unsigned long creation_flags = 0;
};

class FakeProcessRunner : public ProcessRunner {
public:
    using Handler = std::function<RunResult(const std::string& exe, const std::vector<std::string>& args,
                                            const RunOptions& options)>;

    RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) override;
    bool start_detached(const std::string& exe, const std::vector<std::string>& args,
                        unsigned long creation_flags) override;
    // Recorded like start_detached; the process it gives is added to `started` (pid
    // 1000 and up, elevated, at `exe`, running until it is waited for without a limit).
    std::unique_ptr<ProcessHandle> start_watched(const std::string& exe, const std::vector<std::string>& args,
                                                 unsigned long creation_flags) override;

    // Set before the code under test runs; called under the runner's lock.
    void on_run(Handler handler);
    bool detached_start_succeeds = true;
    std::vector<std::shared_ptr<FakeProcess>> started;

    std::vector<RecordedRun> calls() const;

    // A finished run with this exit code and captured output.
    static RunResult exited(int exit_code, std::string output = {});

private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<RecordedRun> calls_;
};

}  // namespace varto::testing
