/*
 * Lists processes from a system snapshot and adds what can be learned by opening each one.
 * for_each_process walks the snapshot, and describe turns an entry into a ProcessInfo, so list and
 * info differ only in which entries they describe and when they stop. Command lines are read on
 * request, first through a direct query and then from the memory of the process itself. What
 * cannot be read leaves its field unset or empty, and the process is still reported.
 */
#include "platform/win32/win32_process_table.h"

// clang-format off
#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>
// clang-format on

#include <vector>

#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_process_handle.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

using win32::UniqueHandle;

// ProcessCommandLineInformation: Windows 8.1 and later. Wine 8 and older Windows
// answer it with an error, and the PEB is read instead.
constexpr PROCESSINFOCLASS PROCESS_COMMAND_LINE_INFORMATION = static_cast<PROCESSINFOCLASS>(60);

std::optional<std::string> command_line_by_class(std::uint32_t pid) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    // The first call passes no buffer and is expected to fail; it is made only to learn the size,
    // so its status is ignored and needed is judged instead.
    ULONG needed = 0;
    (void)NtQueryInformationProcess(process.get(), PROCESS_COMMAND_LINE_INFORMATION, nullptr, 0, &needed);
    // An answer smaller than its own header means the query gave nothing usable, and the upper
    // bound of 1 MiB keeps a strange size from causing a large allocation.
    if (needed < sizeof(UNICODE_STRING) || needed > (1u << 20)) return std::nullopt;
    // Aligned for the UNICODE_STRING the answer begins with.
    std::vector<ULONG_PTR> buffer((needed + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
    const NTSTATUS status = NtQueryInformationProcess(process.get(), PROCESS_COMMAND_LINE_INFORMATION, buffer.data(),
                                       static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), &needed);
    if (!NT_SUCCESS(status)) return std::nullopt;
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    if (text->Length > 0 && text->Buffer == nullptr) return std::nullopt;
    // Length counts bytes, not characters: 10 bytes are 5 wide characters. The text lies inside
    // buffer, so it must be converted before buffer goes away.
    return win32::narrow(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
}

// Copies one plain structure out of another process. A short read counts as failure, and out may
// then be partly overwritten, so callers must not use it.
template <typename T>
bool read_remote(HANDLE process, const void* address, T& out) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, &out, sizeof out, &read) && read == sizeof out;
}

// ProcessBasicInformation -> PEB -> ProcessParameters -> CommandLine.
std::optional<std::string> command_line_from_peb(std::uint32_t pid) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) return std::nullopt;
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    if (!NT_SUCCESS(NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, &length)) ||
        basic.PebBaseAddress == nullptr) {
        return std::nullopt;
    }
    // The pointers found from here on are addresses in the other process. They must be copied
    // through ReadProcessMemory and never dereferenced here.
    PEB peb{};
    if (!read_remote(process.get(), basic.PebBaseAddress, peb) || peb.ProcessParameters == nullptr) return std::nullopt;
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!read_remote(process.get(), peb.ProcessParameters, parameters)) return std::nullopt;
    const UNICODE_STRING& line = parameters.CommandLine;
    // An empty command line is a real answer and differs from nullopt, which says that it could
    // not be read.
    if (line.Length == 0) return std::string();
    if (line.Buffer == nullptr || line.Length % sizeof(wchar_t) != 0) return std::nullopt;
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    if (!ReadProcessMemory(process.get(), line.Buffer, text.data(), line.Length, &read) || read != line.Length) {
        return std::nullopt;
    }
    return win32::narrow(text);
}

// Calls visit for entries until it returns false. The result says whether the walk could start,
// not whether visit ended it early.
template <typename Visit>
bool for_each_process(Visit visit) {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure size is set beforehand.
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) return false;
    do {
        if (!visit(entry)) break;
    } while (Process32NextW(snapshot.get(), &entry));
    return true;
}

ProcessInfo describe(const PROCESSENTRY32W& entry, ProcessFields fields) {
    ProcessInfo info;
    info.pid = entry.th32ProcessID;
    info.name = win32::narrow(entry.szExeFile);
    // The idle process and the kernel have no image to open.
    if (info.pid != 0 && info.pid != 4) {
        // If the process cannot be opened, path and started keep their defaults, while pid and
        // name still come from the snapshot.
        if (const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.pid)); process) {
            info.path = win32::process_image_path(process.get());
            info.started = win32::process_creation_time(process.get());
        }
        if (fields == ProcessFields::WithCommandLine) info.command_line = read_command_line(info.pid);
    }
    return info;
}

}  // namespace

std::optional<std::string> read_command_line(std::uint32_t pid) {
    // This tests for a value, not for text, so an empty command line is returned as it is and the
    // PEB is not tried.
    if (auto line = command_line_by_class(pid)) return line;
    return command_line_from_peb(pid);
}

std::optional<std::vector<ProcessInfo>> Win32ProcessTable::list(ProcessFields fields) {
    std::vector<ProcessInfo> out;
    const bool listed = for_each_process([&](const PROCESSENTRY32W& entry) {
        out.push_back(describe(entry, fields));
        return true;
    });
    if (!listed) return std::nullopt;
    return out;
}

// Describes only the matching entry, so no other process is opened. A failed snapshot and an
// unknown pid both give nullopt.
std::optional<ProcessInfo> Win32ProcessTable::info(std::uint32_t pid, ProcessFields fields) {
    std::optional<ProcessInfo> found;
    for_each_process([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID != pid) return true;
        found = describe(entry, fields);
        return false;
    });
    return found;
}

std::optional<std::uint64_t> Win32ProcessTable::creation_time(std::uint32_t pid) {
    if (pid == 0 || pid == 4) return std::nullopt;
    // Opens the pid directly, which spares a snapshot when only the start time is wanted.
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    return win32::process_creation_time(process.get());
}

std::unique_ptr<ProcessHandle> Win32ProcessTable::open(std::uint32_t pid) { return open_process_handle(pid); }

}  // namespace varto
