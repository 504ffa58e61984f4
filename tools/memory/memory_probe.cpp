// Starts a window program, waits for its window and for it to go idle, and prints its
// working set and committed memory; optionally keeps watching it for a while, with a
// simulated socket table of many connections owned by real processes (for the test
// build of the main program that reads its sockets from the simulated machine),
// written again every five seconds while watched.
//
//   memory_probe [--data DIR] [--sockets N] [--watch SECONDS] [--every SECONDS] PROGRAM [ARGUMENTS]
//
// --data DIR points LOCALAPPDATA at DIR (created) for the program, so each run starts
// with a fresh data folder. Output lines are "key=value" pairs, sizes in KiB:
//   idle seconds=S reached=1|0
//   start working_set_kib=W committed_kib=C
//   watch seconds=T threads=N working_set_kib=W committed_kib=C  (one per --every seconds)
// Wine leaves PrivateUsage at 0; PagefileUsage carries the committed private memory.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/state.h"
#include "common/text.h"
#include "platform/win32/win32_job.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
    std::wstring data;
    int sockets = 0;
    int watch_seconds = 0;
    int every_seconds = 30;
    std::wstring program;
    std::wstring arguments;
};

struct Memory {
    unsigned long long working_set_kib = 0;
    unsigned long long committed_kib = 0;
};

// Everything the probe starts, and everything that starts in turn: the main program
// starts its watchdog, which restarts a main program that was killed. Ending them one
// by one would leave that restarted program running past the probe, changing the
// simulated firewall; ending the job ends them all at once. Closing its last handle
// (the probe ended, even by a crash) ends them too.
class Job {
public:
    Job() = default;
    ~Job() {
        if (handle_) TerminateJobObject(handle_.get(), 0);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    HANDLE handle() const { return handle_.get(); }

private:
    varto::win32::UniqueHandle handle_ = varto::win32::kill_on_close_job();
};

// A process of the job; ended with the job, not on its own.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept : info_(other.info_) { other.info_ = {}; }
    ~Process() {
        if (!info_.hProcess) return;
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    // Suspended until it is in the job, so that nothing it starts can escape the job.
    bool start(const Job& job, const std::wstring& program, const std::wstring& arguments, WORD show) {
        std::wstring command = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = show;
        if (!job.handle() || !CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                                             CREATE_SUSPENDED, nullptr, nullptr, &startup, &info_))
            return false;
        if (!AssignProcessToJobObject(job.handle(), info_.hProcess)) {
            TerminateProcess(info_.hProcess, 1);
            return false;
        }
        ResumeThread(info_.hThread);
        return true;
    }
    HANDLE handle() const { return info_.hProcess; }
    DWORD id() const { return info_.dwProcessId; }
    bool running() const { return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

private:
    PROCESS_INFORMATION info_{};
};

Memory memory_of(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return {};
    return {counters.WorkingSetSize / 1024, counters.PagefileUsage / 1024};
}

// A growth that follows the thread count is threads left running, not heap. (Wine
// answers 0 for the handle count, so that is not shown.)
std::string thread_count(HANDLE process) {
    unsigned threads = 0;
    const DWORD id = GetProcessId(process);
    if (HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0); snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            threads += entry.th32OwnerProcessID == id ? 1 : 0;
        CloseHandle(snapshot);
    }
    return " threads=" + std::to_string(threads);
}

double cpu_seconds(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
    const auto ticks = [](FILETIME time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

bool has_visible_window(DWORD process_id) {
    struct Search {
        DWORD id;
        bool found;
    } search{process_id, false};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s.id && IsWindowVisible(window)) s.found = true;
            return !s.found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Idle: over the last three seconds the program used less than a tenth of one
// processor and its working set moved by less than 512 KiB. The monitor's poll keeps
// it from ever using none.
double wait_until_idle(HANDLE process, std::chrono::seconds deadline, bool& reached) {
    const auto start = Clock::now();
    struct Sample {
        Clock::time_point at;
        double cpu;
        unsigned long long working_set_kib;
    };
    std::vector<Sample> samples;
    reached = false;
    while (Clock::now() - start < deadline) {
        samples.push_back({Clock::now(), cpu_seconds(process), memory_of(process).working_set_kib});
        if (samples.size() > 6) {
            const Sample& then = samples[samples.size() - 7];
            const Sample& now = samples.back();
            const double elapsed = std::chrono::duration<double>(now.at - then.at).count();
            const auto moved = now.working_set_kib > then.working_set_kib ? now.working_set_kib - then.working_set_kib
                                                                          : then.working_set_kib - now.working_set_kib;
            if (now.cpu - then.cpu < 0.1 * elapsed && moved < 512) {
                reached = true;
                break;
            }
        }
        std::this_thread::sleep_for(500ms);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `sockets` established connections in the simulated socket table, spread over the
// `owners`, each owner talking to five addresses (an ordinary program's fan-out).
bool write_sockets(int sockets, const std::vector<DWORD>& owners) {
    std::string error;
    const bool written = winsim::update_state(
        [&](winsim::Json& state) {
            winsim::Json rows = winsim::Json::array();
            for (int i = 0; i < sockets; ++i) {
                const std::size_t owner = static_cast<std::size_t>(i) % owners.size();
                const int host = static_cast<int>((static_cast<std::size_t>(i) / owners.size()) % 5);
                rows.push_back({{"protocol", "tcp"},
                                {"local_address", "10.0.0.5"},
                                {"local_port", 20000 + i},
                                {"remote_address", "198.51." + std::to_string(owner % 250) + "." + std::to_string(host + 1)},
                                {"remote_port", 443},
                                {"state", "ESTABLISHED"},
                                {"pid", owners[owner]}});
            }
            state["sockets"] = std::move(rows);
            // The simulated machine lists every cut ever made; read again on each table
            // read and each cut, a list growing all run long would be the growth measured.
            state["severed"] = winsim::Json::array();
            return true;
        },
        error);
    if (!written) std::fprintf(stderr, "memory_probe: simulated socket table: %s\n", error.c_str());
    return written;
}

std::wstring beside_me(const wchar_t* file) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

bool parse(int argc, wchar_t** argv, Options& options) {
    int i = 1;
    const auto number = [&](int& into) {
        if (i + 1 >= argc) return false;
        into = _wtoi(argv[++i]);
        return into >= 0;
    };
    for (; i < argc && std::wstring(argv[i]).starts_with(L"--"); ++i) {
        const std::wstring option = argv[i];
        if (option == L"--data" && i + 1 < argc) {
            options.data = argv[++i];
        } else if (!((option == L"--sockets" && number(options.sockets)) ||
                     (option == L"--watch" && number(options.watch_seconds)) ||
                     (option == L"--every" && number(options.every_seconds) && options.every_seconds > 0))) {
            return false;
        }
    }
    if (i >= argc) return false;
    options.program = argv[i++];
    for (; i < argc; ++i) options.arguments += (options.arguments.empty() ? L"" : L" ") + std::wstring(argv[i]);
    return true;
}

void print_memory(const char* label, const Memory& memory, const std::string& extra = "") {
    std::printf("%s%s working_set_kib=%llu committed_kib=%llu\n", label, extra.c_str(), memory.working_set_kib,
                memory.committed_kib);
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: memory_probe [--data DIR] [--sockets N] [--watch SECONDS] [--every SECONDS] PROGRAM "
                     "[ARGUMENTS]\n");
        return 2;
    }
    if (!options.data.empty()) {
        CreateDirectoryW(options.data.c_str(), nullptr);
        SetEnvironmentVariableW(L"LOCALAPPDATA", options.data.c_str());
    }

    // Real processes own the simulated sockets, so the monitor looks up real names,
    // paths and command lines: forty of the baseline program, windows hidden.
    // Made first, so that it ends everything after the handles below are closed.
    const Job job;
    std::vector<Process> owners;
    if (options.sockets > 0) {
        std::vector<DWORD> ids;
        for (int i = 0; i < 40; ++i) {
            Process owner;
            if (!owner.start(job, beside_me(L"memory_baseline.exe"), L"", SW_HIDE)) {
                std::fprintf(stderr, "memory_probe: cannot start the socket owners\n");
                return 1;
            }
            ids.push_back(owner.id());
            owners.push_back(std::move(owner));
        }
        if (!write_sockets(options.sockets, ids)) return 1;
    }

    Process program;
    if (!program.start(job, options.program, options.arguments, SW_SHOWNORMAL)) {
        std::fprintf(stderr, "memory_probe: cannot start %s (error %lu)\n", winsim::narrow(options.program).c_str(),
                     GetLastError());
        return 1;
    }
    const auto window_deadline = Clock::now() + 120s;
    while (!has_visible_window(program.id())) {
        if (!program.running() || Clock::now() > window_deadline) {
            std::fprintf(stderr, "memory_probe: the program showed no window\n");
            return 1;
        }
        std::this_thread::sleep_for(200ms);
    }
    bool reached = false;
    const double waited = wait_until_idle(program.handle(), 120s, reached);
    std::printf("idle seconds=%.1f reached=%d\n", waited, reached ? 1 : 0);
    print_memory("start", memory_of(program.handle()));

    const auto watch_start = Clock::now();
    for (int elapsed = options.every_seconds; elapsed <= options.watch_seconds; elapsed += options.every_seconds) {
        // The program cuts the connections it blocks; they come back every few
        // seconds, as a program that keeps reconnecting would.
        while (Clock::now() + 5s < watch_start + std::chrono::seconds(elapsed)) {
            std::this_thread::sleep_for(5s);
            if (!owners.empty()) {
                std::vector<DWORD> ids;
                for (const Process& owner : owners) ids.push_back(owner.id());
                write_sockets(options.sockets, ids);
            }
        }
        std::this_thread::sleep_until(watch_start + std::chrono::seconds(elapsed));
        if (!program.running()) {
            std::fprintf(stderr, "memory_probe: the program ended while watched\n");
            return 1;
        }
        print_memory("watch", memory_of(program.handle()),
                     " seconds=" + std::to_string(elapsed) + thread_count(program.handle()));
    }
    return 0;
}
