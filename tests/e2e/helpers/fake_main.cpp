// Stands in for VartoFirewall.exe in the watchdog tests: owns the running mutex like
// the real program, notes each start (with its arguments) in the file named by
// VARTO_E2E_MAIN_LOG, and ends without releasing the mutex when the auto-reset event
// named by VARTO_E2E_MAIN_EXIT is set.
#include <windows.h>

#include <string>

#include "platform/mutex.h"
#include "platform/win32/win32_text.h"

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buffer[1024];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool existed = false;
    auto mutex = varto::NamedMutex::create("VartoFirewallRunningMutex", varto::MutexOwnership::Owned, existed);
    std::string line = "start";
    for (int i = 1; i < argc; ++i) line += " " + varto::win32::narrow(argv[i]);
    line += existed ? " (mutex existed)\r\n" : "\r\n";
    HANDLE log = CreateFileW(env(L"VARTO_E2E_MAIN_LOG").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(log);
    }
    HANDLE exit_event = OpenEventW(SYNCHRONIZE, FALSE, env(L"VARTO_E2E_MAIN_EXIT").c_str());
    if (exit_event) WaitForSingleObject(exit_event, 120000);
    return 0;  // ends owning the mutex: the watchdog sees it abandoned
}
