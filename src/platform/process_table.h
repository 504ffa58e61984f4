// The running processes: enumeration, one process's details, and ending a process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_handle.h"

namespace varto {

struct ProcessInfo {
    std::uint32_t pid = 0;
    // The executable's file name as the process list gives it ("code.exe").
    std::string name;
    // Full image path; empty when it cannot be read (access denied, process ended).
    std::string path;
    // The command line as the process was given it; nullopt when it was not asked for
    // or cannot be read.
    std::optional<std::string> command_line;
    // When the process was created, in 100-ns ticks since 1601 (its creation FILETIME):
    // together with the id it tells a process from a later one given the same id.
    // nullopt when it cannot be read.
    std::optional<std::uint64_t> started;
};

// Reading a command line costs a look into the other process's memory, so lists ask
// for it only when needed.
enum class ProcessFields { NameAndPath, WithCommandLine };

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every running process; nullopt when the enumeration itself fails.
    virtual std::optional<std::vector<ProcessInfo>> list(ProcessFields fields) = 0;
    // One process; nullopt when no such process runs.
    virtual std::optional<ProcessInfo> info(std::uint32_t pid, ProcessFields fields) = 0;
    // Only the creation time of `pid` (as ProcessInfo::started): far cheaper than info,
    // so a caller that keeps what info said can still tell when the id changed hands.
    // nullopt when no such process runs or the time cannot be read.
    virtual std::optional<std::uint64_t> creation_time(std::uint32_t pid) = 0;
    // The process `pid` held by a handle (to wait on, read and end it); null when no such
    // process runs or it may not be opened. Whatever is read afterwards is read through
    // the handle, so it is about this process even if the id is handed out again.
    virtual std::unique_ptr<ProcessHandle> open(std::uint32_t pid) = 0;
};

// Splits a Windows command line into arguments the way Windows programs do
// (backslashes before quotes; a doubled quote inside quotes is one literal quote, as
// the C runtime reads it), for callers that need the arguments.
std::vector<std::string> split_command_line(const std::string& command_line);

}  // namespace varto
