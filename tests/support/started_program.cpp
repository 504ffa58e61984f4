#include "started_program.h"

#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_job.h"
#include "platform/win32/win32_text.h"

namespace varto::test {
namespace {

// How long ending a program and its job may take before the test gives up on it.
constexpr DWORD END_WAIT_MS = 10000;

// Waits until no process is left in the job.
void wait_until_empty(HANDLE job) {
    const ULONGLONG until = ::GetTickCount64() + END_WAIT_MS;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr) ||
            info.ActiveProcesses == 0 || ::GetTickCount64() > until)
            return;
        ::Sleep(20);
    }
}

}  // namespace

StartedProgram::StartedProgram(const std::string& exe, const std::string& command_line, DWORD flags) {
    // Closing the last handle to the job (the test ended, even by a crash) ends its processes.
    job_ = win32::kill_on_close_job();
    if (!job_) {
        error_ = last_error_text();
        return;
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    win32::UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) {
        error_ = last_error_text();
        return;
    }
    // Only the null device may be inherited, whatever else this test process has made inheritable.
    HANDLE inherited = null_device.get();
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        error_ = last_error_text();
        return;
    }
    const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                                    sizeof(inherited), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = inherited;
    startup.lpAttributeList = attributes;
    std::wstring line = win32::wide(command_line);
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts can escape the job.
    const bool created = listed && ::CreateProcessW(win32::wide(exe).c_str(), line.data(), nullptr, nullptr, TRUE,
                                                    flags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                                    nullptr, &startup.StartupInfo, &info);
    if (!created) error_ = last_error_text();
    ::DeleteProcThreadAttributeList(attributes);
    if (!created) return;
    win32::UniqueHandle thread(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
        error_ = "not put in a job: " + last_error_text();
        ::TerminateProcess(process_.get(), 1);
        process_.reset();
        return;
    }
    ::ResumeThread(thread.get());
}

StartedProgram::~StartedProgram() { end_all(); }

void StartedProgram::kill(UINT exit_code) {
    if (!process_ || ::WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT) return;
    ::TerminateProcess(process_.get(), exit_code);
    ::WaitForSingleObject(process_.get(), END_WAIT_MS);
}

void StartedProgram::end_all() {
    if (!job_) return;
    ::TerminateJobObject(job_.get(), 1);
    wait_until_empty(job_.get());
}

}  // namespace varto::test
