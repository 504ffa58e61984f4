#include "watchdog/end_program.h"

#include <windows.h>

#include <map>
#include <memory>

#include "core/startup/quit_request.h"
#include "platform/mutex.h"
#include "watchdog/watchdog.h"

namespace varto::watchdog {
namespace {

struct ProcessHandle {
    explicit ProcessHandle(HANDLE h) : handle(h) {}
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() {
        if (handle) CloseHandle(handle);
    }
    bool running() const { return handle && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT; }
    HANDLE handle;
};

bool mutex_exists(const char* name) { return NamedMutex::open_for_wait(name) != nullptr; }

}  // namespace

bool end_program_in_order(std::chrono::milliseconds deadline) {
    const UINT quit_request = RegisterWindowMessageW(startup::QUIT_REQUEST_MESSAGE);
    if (quit_request == 0) return false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Each main program is asked once: asking again would stack PIN windows.
    std::map<DWORD, std::unique_ptr<ProcessHandle>> asked;
    for (;;) {
        bool main_window_left = false;
        for (HWND hwnd = FindWindowExW(nullptr, nullptr, startup::MAIN_WINDOW_CLASS, nullptr); hwnd;
             hwnd = FindWindowExW(nullptr, hwnd, startup::MAIN_WINDOW_CLASS, nullptr)) {
            DWORD process_id = 0;
            GetWindowThreadProcessId(hwnd, &process_id);
            if (asked.count(process_id)) {
                main_window_left = true;
                continue;
            }
            if (!PostMessageW(hwnd, quit_request, 0, 0)) continue;
            asked[process_id] = std::make_unique<ProcessHandle>(OpenProcess(SYNCHRONIZE, FALSE, process_id));
            main_window_left = true;
        }
        bool asked_still_running = false;
        for (const auto& [id, process] : asked) asked_still_running = asked_still_running || process->running();
        // The running mutex lives on in the watchdog until its restore is done, and the
        // watchdog's own mutex until it ends: together they say that nothing of ours runs.
        if (!main_window_left && !asked_still_running && !mutex_exists(MAIN_MUTEX_NAME) &&
            !mutex_exists(WATCHDOG_MUTEX_NAME))
            return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(100);
    }
}

}  // namespace varto::watchdog
