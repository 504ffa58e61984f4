// ProcessTable over the Toolhelp snapshot, QueryFullProcessImageNameW, the process's
// command line, and process handles.
#pragma once

#include "platform/process_table.h"

namespace varto {

class Win32ProcessTable final : public ProcessTable {
public:
    std::optional<std::vector<ProcessInfo>> list(ProcessFields fields) override;
    std::optional<ProcessInfo> info(std::uint32_t pid, ProcessFields fields) override;
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override;
    std::unique_ptr<ProcessHandle> open(std::uint32_t pid) override;
};

// The command line of `pid`, read through NtQueryInformationProcess class 60 where
// the system has it, else from the process's PEB; nullopt when unreadable.
std::optional<std::string> read_command_line(std::uint32_t pid);

}  // namespace varto
