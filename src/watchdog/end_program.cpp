/*
 * Asks the running main program to quit by a posted window message and polls until it and the
 * watchdog processes have ended. Each round looks for new processes, asks main windows not yet
 * asked, and drops the processes that have exited. Nothing is forced, so the result depends on the
 * programs ending by themselves before the deadline.
 */
#include "watchdog/end_program.h"

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/startup/quit_request.h"
#include "platform/our_processes.h"
#include "platform/winpath.h"
#include "watchdog/watchdog.h"

namespace varto::watchdog {
namespace {

constexpr const char* WATCHDOG_FILES[] = {"VartoFirewallWatchdog.exe", "PelmorFirewallWatchdog.exe"};

// A wait of zero milliseconds just polls the handle.
bool still_running(ProcessHandle& process) { return !process.wait_for_exit(std::chrono::milliseconds(0)); }

}  // namespace

bool end_program_in_order(ProcessTable& table, const std::string& install_folder, std::chrono::milliseconds deadline) {
    // Windows gives the same number to every program registering the same string, so sender and
    // receiver agree on it; 0 means failure.
    const UINT quit_request = RegisterWindowMessageW(startup::QUIT_REQUEST_MESSAGE);
    if (quit_request == 0) return false;
    const std::string main_program = winpath::join(install_folder, MAIN_PROGRAM_FILE);
    OurProcessQuery query;
    query.images = {main_program};
    for (const char* name : WATCHDOG_FILES) query.images.push_back(winpath::join(install_folder, name));
    // The caller may itself be a watchdog file in this folder and would otherwise wait for its own
    // end.
    query.except_pid = GetCurrentProcessId();

    const auto end = std::chrono::steady_clock::now() + deadline;
    // Held from when each is first seen, so that an id handed on after its end is never
    // taken for it. Each main program is asked once: asking again would stack PIN windows.
    std::map<DWORD, std::unique_ptr<ProcessHandle>> ours;
    std::set<DWORD> asked;
    for (;;) {
        for (auto& process : hold_our_processes(table, query)) {
            const DWORD id = process->id();
            if (!ours.count(id)) ours.emplace(id, std::move(process));
        }
        for (HWND hwnd = FindWindowExW(nullptr, nullptr, startup::MAIN_WINDOW_CLASS, nullptr); hwnd;
             hwnd = FindWindowExW(nullptr, hwnd, startup::MAIN_WINDOW_CLASS, nullptr)) {
            DWORD process_id = 0;
            GetWindowThreadProcessId(hwnd, &process_id);
            const auto held = ours.find(process_id);
            if (held == ours.end() || asked.count(process_id) || !runs_image(*held->second, main_program)) continue;
            // Noted only after a successful post, so a failed one is tried again in the next
            // round.
            if (PostMessageW(hwnd, quit_request, 0, 0)) asked.insert(process_id);
        }
        std::erase_if(ours, [&](const auto& entry) {
            if (still_running(*entry.second)) return false;
            // Forgotten with the process, so a new main program that gets the same id is asked
            // too.
            asked.erase(entry.first);
            return true;
        });
        if (ours.empty()) return true;
        // Checked after a full round, so even a deadline of zero asks once and can still return
        // true.
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(100);
    }
}

}  // namespace varto::watchdog
