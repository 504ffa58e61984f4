// Starts the program named by the first argument (the rest of the command line is its
// arguments) the careless way, inheriting this program's standard handles, and ends at
// once without waiting for it: what a program does that a test kills half-way.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring command_line = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) command_line += L" \"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
        return 1;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 0;
}
