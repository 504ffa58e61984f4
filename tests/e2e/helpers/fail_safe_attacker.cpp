// Plays an ordinary program of the user that tries to switch the fail-safe off with
// names anyone may create:
//   fail_safe_attacker [--mutex NAME]... [--folder PATH]... [--window]
// creates and holds each mutex (owned), creates each folder with its parents (a folder
// named like the clean-exit flag), and with --window shows a window of the main
// program's class that ignores every request to quit. Then it runs until it is killed.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/startup/quit_request.h"

namespace {

LRESULT CALLBACK ignore_everything(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool make_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = ignore_everything;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = varto::startup::MAIN_WINDOW_CLASS;
    if (!RegisterClassW(&window_class)) return false;
    return CreateWindowExW(0, varto::startup::MAIN_WINDOW_CLASS, L"Not Varto Firewall", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                           100, nullptr, nullptr, window_class.hInstance, nullptr) != nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<HANDLE> held;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--mutex" && i + 1 < argc) {
            HANDLE mutex = CreateMutexW(nullptr, TRUE, argv[++i]);
            if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 2;
            held.push_back(mutex);
        } else if (option == L"--folder" && i + 1 < argc) {
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::path(argv[++i]), error);
            if (error) return 3;
        } else if (option == L"--window") {
            if (!make_window()) return 4;
        } else {
            return 1;
        }
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
