/*
 * Wraps an open Windows process handle so that a process can be identified, waited for and ended.
 * open_process_handle obtains the handle and passes its ownership to a Win32ProcessHandle, whose
 * methods query that handle and not the pid, so the answers stay with one process even if the pid
 * is reused. The two functions in win32 take a bare handle, which lets the process table use them
 * too.
 */
#include "platform/win32/win32_process_handle.h"

#include <algorithm>
#include <vector>

#include "platform/win32/win32_text.h"

namespace varto {

namespace win32 {

std::string process_image_path(HANDLE process) {
    std::vector<wchar_t> buffer(32768);
    // Goes in as the capacity in characters and comes back as the length without the terminator,
    // which is the length the view below needs.
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    return narrow(std::wstring_view(buffer.data(), size));
}

std::optional<std::uint64_t> process_creation_time(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    // The high half is widened to 64 bits before the shift: high 1 and low 2 give 4294967298.
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace win32

Win32ProcessHandle::Win32ProcessHandle(win32::UniqueHandle process) : process_(std::move(process)) {}

std::uint32_t Win32ProcessHandle::id() const { return GetProcessId(process_.get()); }

std::optional<std::uint64_t> Win32ProcessHandle::creation_time() { return win32::process_creation_time(process_.get()); }

std::string Win32ProcessHandle::image_path() { return win32::process_image_path(process_.get()); }

bool Win32ProcessHandle::elevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process_.get(), TOKEN_QUERY, &raw)) return false;
    const win32::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

std::optional<std::uint32_t> Win32ProcessHandle::wait_for_exit(std::optional<std::chrono::milliseconds> limit) {
    // A negative limit becomes 0, a poll that returns at once; a huge one stops at INFINITE - 1,
    // because INFINITE itself would mean no limit.
    const DWORD timeout =
        limit ? static_cast<DWORD>(std::clamp<long long>(limit->count(), 0, INFINITE - 1)) : INFINITE;
    if (WaitForSingleObject(process_.get(), timeout) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    // Asked only after the wait has succeeded, so the code Windows reports for a running process
    // is not mistaken for an exit code.
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return code;
}

bool Win32ProcessHandle::terminate(std::uint32_t exit_code) { return TerminateProcess(process_.get(), exit_code) != FALSE; }

std::unique_ptr<ProcessHandle> open_process_handle(std::uint32_t pid) {
    // The idle process and the kernel are never ours to hold.
    if (pid == 0 || pid == 4) return nullptr;
    constexpr DWORD WATCH = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    // The right to end it is asked for first; a process that refuses it can still be watched.
    win32::UniqueHandle process(OpenProcess(WATCH | PROCESS_TERMINATE, FALSE, pid));
    if (!process) process.reset(OpenProcess(WATCH, FALSE, pid));
    if (!process) return nullptr;
    return std::make_unique<Win32ProcessHandle>(std::move(process));
}

}  // namespace varto
