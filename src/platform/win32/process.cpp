// Win32 process runner: CreateProcessW by full path, the child's standard output
// and error read through overlapped pipes on the calling thread, so that a child
// filling one pipe while we wait on the other cannot deadlock, and the time limit
// is one more thing that loop waits for.
#include "platform/win32/win32_process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_job.h"
#include "platform/win32/win32_process_handle.h"
#include "platform/win32/win32_system.h"
#include "platform/system_environment.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

using win32::UniqueHandle;

constexpr DWORD PIPE_BUFFER = 64 * 1024;
constexpr DWORD READ_CHUNK = 16 * 1024;
// How long to wait for a process that TerminateProcess was called on to be gone.
constexpr DWORD TERMINATE_WAIT_MS = 10000;

// Case-insensitive comparison of environment variable names, as Windows does it.
int compare_names(std::wstring_view a, std::wstring_view b) {
    const int result = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                              static_cast<int>(b.size()), TRUE);
    return result - CSTR_EQUAL;
}

// The name part of "NAME=value". Entries such as "=C:=C:\dir" keep their leading '='.
std::wstring_view entry_name(std::wstring_view entry) {
    const auto eq = entry.find(L'=', 1);
    return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

// The system tools' own environment (see system_environment.h) with `extra` added,
// replacing variables of the same name (whatever their letter case); sorted by name
// the way Windows keeps it. Nothing of this process's environment is passed on.
std::optional<std::wstring> tool_environment(const EnvironmentEntries& extra, std::string& error) {
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : system_tool_environment(windows_directory())) {
        entries.push_back(win32::wide(name) + L"=" + win32::wide(value));
    }
    for (const auto& [name, value] : extra) {
        // A name with '=' (or nothing) would define some other variable than the one asked for.
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
            value.find('\0') != std::string::npos) {
            error = "invalid environment variable: " + name;
            return std::nullopt;
        }
        const std::wstring wide_name = win32::wide(name);
        std::erase_if(entries, [&](const std::wstring& e) { return compare_names(entry_name(e), wide_name) == 0; });
        entries.push_back(wide_name + L"=" + win32::wide(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(a), entry_name(b)) < 0;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// One end of a pipe we read with overlapped I/O; the other end goes to the child.
struct PipeReader {
    UniqueHandle read_end;
    UniqueHandle event;
    OVERLAPPED overlapped{};
    std::array<char, READ_CHUNK> buffer{};
    std::string* sink = nullptr;
    bool pending = false;
    bool done = false;
};

// Anonymous pipes cannot do overlapped I/O, so each capture is a private named pipe
// that accepts exactly one client: the write end we hand to the child.
bool create_pipe(PipeReader& reader, UniqueHandle& child_end, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\varto-run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" +
                              std::to_wstring(::GetTickCount64());
    reader.read_end.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, PIPE_BUFFER, PIPE_BUFFER, 0,
        nullptr));
    if (!reader.read_end) {
        error = last_error_text();
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    child_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_end) {
        error = last_error_text();
        return false;
    }
    reader.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!reader.event) {
        error = last_error_text();
        return false;
    }
    reader.overlapped.hEvent = reader.event.get();
    return true;
}

// Issues reads until one stays pending or the pipe is closed by the child.
void pump(PipeReader& reader) {
    while (!reader.done && !reader.pending) {
        ::ResetEvent(reader.event.get());
        DWORD count = 0;
        if (::ReadFile(reader.read_end.get(), reader.buffer.data(), READ_CHUNK, nullptr, &reader.overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            reader.pending = true;
        } else {
            reader.done = true;  // ERROR_BROKEN_PIPE: every writer has closed its end
            break;
        }
        // A read that completed at once has its event set already; collect it now.
        if (::WaitForSingleObject(reader.event.get(), 0) == WAIT_OBJECT_0) {
            reader.pending = false;
            if (::GetOverlappedResult(reader.read_end.get(), &reader.overlapped, &count, FALSE)) {
                reader.sink->append(reader.buffer.data(), count);
            } else {
                reader.done = true;
            }
        }
    }
}

// Called when the event of a pending read is set.
void complete(PipeReader& reader) {
    DWORD count = 0;
    reader.pending = false;
    if (::GetOverlappedResult(reader.read_end.get(), &reader.overlapped, &count, FALSE)) {
        reader.sink->append(reader.buffer.data(), count);
    } else {
        reader.done = true;
    }
    pump(reader);
}

// Stops a read still in flight; the buffer must not be freed while the system writes to it.
void abandon(PipeReader& reader) {
    if (!reader.pending) return;
    DWORD count = 0;
    ::CancelIoEx(reader.read_end.get(), &reader.overlapped);
    if (::GetOverlappedResult(reader.read_end.get(), &reader.overlapped, &count, TRUE))
        reader.sink->append(reader.buffer.data(), count);
    reader.pending = false;
    reader.done = true;
}

// The attribute list that limits inheritance to exactly the handles given.
class HandleListAttribute {
public:
    bool init(std::vector<HANDLE> handles, std::string& error) {
        std::sort(handles.begin(), handles.end());
        handles.erase(std::unique(handles.begin(), handles.end()), handles.end());  // duplicates are refused
        handles_ = std::move(handles);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error = last_error_text();
            return false;
        }
        initialized_ = true;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error = last_error_text();
            return false;
        }
        return true;
    }
    ~HandleListAttribute() {
        if (initialized_) ::DeleteProcThreadAttributeList(get());
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
};

}  // namespace

Win32ProcessRunner::Win32ProcessRunner(ToolLifetime lifetime) {
    if (lifetime == ToolLifetime::EndsWithThisProcess) tools_job_ = win32::kill_on_close_job();
}

RunResult Win32ProcessRunner::run(const std::string& exe, const std::vector<std::string>& args,
                                  const RunOptions& options) {
    RunResult result;
    const auto fail = [&](std::string text) {
        result.error_text = std::move(text);
        return result;
    };

    if (auto refusal = command_line_refusal(exe, args)) return fail(std::move(*refusal));
    std::optional<std::wstring> environment;
    {
        std::string error;
        environment = tool_environment(options.extra_env, error);
        if (!environment) return fail(error);
    }

    // NUL for standard input always, and for the outputs when they are not wanted.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return fail(last_error_text());

    PipeReader out_reader;
    PipeReader err_reader;
    out_reader.sink = &result.output;
    err_reader.sink = &result.errors;
    UniqueHandle child_out;
    UniqueHandle child_err;
    const bool capture = options.output == OutputMode::Capture;
    if (capture) {
        std::string error;
        if (!create_pipe(out_reader, child_out, error) || !create_pipe(err_reader, child_err, error))
            return fail(error);
    } else {
        out_reader.done = err_reader.done = true;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = capture ? child_out.get() : null_device.get();
    startup.StartupInfo.hStdError = capture ? child_err.get() : null_device.get();

    HandleListAttribute attributes;
    {
        std::string error;
        if (!attributes.init({startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                              startup.StartupInfo.hStdError},
                             error))
            return fail(error);
    }
    startup.lpAttributeList = attributes.get();

    const std::wstring application = win32::wide(exe);
    std::wstring command_line = win32::wide(build_command_line(exe, args));
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that no part of it runs unheld.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                        (tools_job_ ? CREATE_SUSPENDED : 0);
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          environment->data(), nullptr, &startup.StartupInfo, &info))
        return fail(last_error_text());
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (tools_job_) {
        // A tool the job refused still runs: the firewall change it makes matters more
        // than the guard against a death in the middle of it.
        (void)::AssignProcessToJobObject(tools_job_.get(), process.get());
        if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            const std::string error = last_error_text();
            ::TerminateProcess(process.get(), 1);
            return fail(error);
        }
    }
    result.started = true;
    const auto started_at = std::chrono::steady_clock::now();

    // Only the child may hold the write ends now, so the pipes break when it is gone.
    child_out.reset();
    child_err.reset();
    null_device.reset();
    pump(out_reader);
    pump(err_reader);

    bool exited = false;
    while (!exited || !out_reader.done || !err_reader.done) {
        std::vector<HANDLE> waits;
        std::vector<PipeReader*> readers;
        if (!exited) waits.push_back(process.get());
        for (PipeReader* reader : {&out_reader, &err_reader}) {
            if (reader->pending) {
                waits.push_back(reader->event.get());
                readers.push_back(reader);
            }
        }
        if (waits.empty()) break;
        DWORD timeout = INFINITE;
        if (options.time_limit) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started_at);
            const auto left = *options.time_limit - elapsed;
            timeout = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
        }
        const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
        if (woke == WAIT_TIMEOUT) {
            result.timed_out = true;
            break;
        }
        if (woke == WAIT_FAILED || woke >= WAIT_OBJECT_0 + waits.size()) {
            result.error_text = last_error_text();
            break;
        }
        const std::size_t index = woke - WAIT_OBJECT_0;
        if (!exited && index == 0) {
            exited = true;
        } else {
            complete(*readers[index - (exited ? 0 : 1)]);
        }
    }

    abandon(out_reader);
    abandon(err_reader);
    if (result.timed_out) {
        // The run did not complete in time, whether the child itself or a process it
        // left holding the pipes was still going: what was read so far is kept.
        result.error_text = "timed out after " + std::to_string(options.time_limit->count()) + " ms";
    }
    if (!exited && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
        // The child must not outlive the call (time limit, or a wait that failed).
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), TERMINATE_WAIT_MS);
        return result;
    }
    DWORD code = 0;
    if (::GetExitCodeProcess(process.get(), &code)) {
        result.exit_code = static_cast<int>(code);
    } else if (result.error_text.empty()) {
        result.error_text = last_error_text();
    }
    return result;
}

bool Win32ProcessRunner::start_detached(const std::string& exe, const std::vector<std::string>& args,
                                        unsigned long creation_flags) {
    return start_watched(exe, args, creation_flags) != nullptr;
}

std::unique_ptr<ProcessHandle> Win32ProcessRunner::start_watched(const std::string& exe,
                                                                 const std::vector<std::string>& args,
                                                                 unsigned long creation_flags) {
    if (command_line_refusal(exe, args)) return nullptr;
    std::string error;
    Win32SystemInfo this_process;
    std::optional<std::wstring> environment = tool_environment(
        user_place_variables([&this_process](const std::string& name) { return this_process.get_env(name); }), error);
    if (!environment) return nullptr;
    const std::wstring application = win32::wide(exe);
    std::wstring command_line = win32::wide(build_command_line(exe, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          creation_flags | CREATE_UNICODE_ENVIRONMENT, environment->data(), nullptr, &startup, &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    return std::make_unique<Win32ProcessHandle>(UniqueHandle(info.hProcess));
}

}  // namespace varto
