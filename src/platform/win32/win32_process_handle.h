// ProcessHandle over a Win32 process handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/process_handle.h"
#include "platform/win32/win32_handle.h"

namespace varto {

namespace win32 {
// QueryFullProcessImageNameW; empty when it fails.
std::string process_image_path(HANDLE process);
// The creation FILETIME as one number of 100-ns ticks.
std::optional<std::uint64_t> process_creation_time(HANDLE process);
}  // namespace win32

class Win32ProcessHandle final : public ProcessHandle {
public:
    // `process` needs SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION; PROCESS_TERMINATE
    // only for terminate().
    explicit Win32ProcessHandle(win32::UniqueHandle process);
    std::uint32_t id() const override;
    std::optional<std::uint64_t> creation_time() override;
    std::string image_path() override;
    bool elevated() override;
    std::optional<std::uint32_t> wait_for_exit(std::optional<std::chrono::milliseconds> limit) override;
    bool terminate(std::uint32_t exit_code) override;
    HANDLE get() const { return process_.get(); }

private:
    win32::UniqueHandle process_;
};

// `pid` opened to wait on, read and (where allowed) end; null when it cannot be opened.
std::unique_ptr<ProcessHandle> open_process_handle(std::uint32_t pid);

}  // namespace varto
