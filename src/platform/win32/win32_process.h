// ProcessRunner over CreateProcessW.
#pragma once

#include "platform/process.h"

namespace varto {

class Win32ProcessRunner final : public ProcessRunner {
public:
    RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) override;
    bool start_detached(const std::string& exe, const std::vector<std::string>& args,
                        unsigned long creation_flags) override;
};

}  // namespace varto
