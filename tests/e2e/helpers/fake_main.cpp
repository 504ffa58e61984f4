// Stands in for VartoFirewall.exe in the watchdog tests: owns the running mutex like
// the real program, notes each start (with its arguments) in the file named by
// VARTO_E2E_MAIN_LOG, and ends without releasing the mutex when the auto-reset event
// named by VARTO_E2E_MAIN_EXIT is set. A run the watchdog started gets no variables of
// the test's, so each falls back to a file beside the program: "main.log" itself, and
// "main.event" holding the event's name.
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

std::wstring own_folder_file(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

std::wstring setting(const wchar_t* variable, const wchar_t* file, bool file_holds_value) {
    std::wstring value = env(variable);
    if (!value.empty()) return value;
    if (!file_holds_value) return own_folder_file(file);
    HANDLE handle = CreateFileW(own_folder_file(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    char text[512];
    DWORD read = 0;
    ReadFile(handle, text, sizeof text, &read, nullptr);
    CloseHandle(handle);
    return varto::win32::wide(std::string(text, read));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool existed = false;
    auto mutex = varto::NamedMutex::create("VartoFirewallRunningMutex", varto::MutexOwnership::Owned, existed);
    std::string line = "start";
    for (int i = 1; i < argc; ++i) line += " " + varto::win32::narrow(argv[i]);
    line += existed ? " (mutex existed)\r\n" : "\r\n";
    HANDLE log = CreateFileW(setting(L"VARTO_E2E_MAIN_LOG", L"main.log", false).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(log);
    }
    HANDLE exit_event = OpenEventW(SYNCHRONIZE, FALSE, setting(L"VARTO_E2E_MAIN_EXIT", L"main.event", true).c_str());
    if (exit_event) WaitForSingleObject(exit_event, 120000);
    return 0;  // ends owning the mutex: the watchdog sees it abandoned
}
