// A process held by its handle. Who is alive, and whether it is still the process that
// was meant, is decided through a handle held from the first look on: a process id alone
// may be handed to another process as soon as its owner ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace varto {

class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    virtual std::uint32_t id() const = 0;
    // The creation FILETIME in 100-ns ticks, as ProcessInfo::started; nullopt when unreadable.
    virtual std::optional<std::uint64_t> creation_time() = 0;
    // The full image path; empty when it cannot be read.
    virtual std::string image_path() = 0;
    // Whether the process runs with an elevated token; false when that cannot be read.
    virtual bool elevated() = 0;
    // Waits for the end of the process, at most `limit` (for ever when none). Its exit
    // code once it has ended; nullopt while it runs or when the wait itself failed.
    virtual std::optional<std::uint32_t> wait_for_exit(std::optional<std::chrono::milliseconds> limit) = 0;
    // Ends the process through this handle; true when the system accepted it.
    virtual bool terminate(std::uint32_t exit_code) = 0;
};

}  // namespace varto
