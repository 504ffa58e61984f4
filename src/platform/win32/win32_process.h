// ProcessRunner over CreateProcessW.
#pragma once

#include "platform/process.h"
#include "platform/win32/win32_handle.h"

namespace varto {

// Whether the tools run() starts may outlive the process that started them.
enum class ToolLifetime {
    // They run to their end: the watchdog's restore must finish even if the watchdog is killed.
    Independent,
    // They end with it: a mode batch of a program that died must not land after the
    // watchdog's restore and lock the user out with no program of ours left to undo it.
    EndsWithThisProcess,
};

class Win32ProcessRunner final : public ProcessRunner {
public:
    explicit Win32ProcessRunner(ToolLifetime lifetime = ToolLifetime::Independent);
    RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) override;
    bool start_detached(const std::string& exe, const std::vector<std::string>& args,
                        unsigned long creation_flags) override;
    std::unique_ptr<ProcessHandle> start_watched(const std::string& exe, const std::vector<std::string>& args,
                                                 unsigned long creation_flags) override;

private:
    // Holds the tools while they run when they end with this process: closing its last
    // handle, which the system does when this process dies, ends them.
    win32::UniqueHandle tools_job_;
};

}  // namespace varto
