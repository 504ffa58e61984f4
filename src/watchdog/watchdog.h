// The fail-safe run of VartoFirewallWatchdog.exe: hold the main program that started it
// by its process handle, put the Windows firewall back to its defaults when that
// process ends, and start the main program again once after an end that was not in
// order. Portable so that its order of steps is tested natively; the host supplies the
// handful of OS operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_table.h"

namespace varto::watchdog {

inline constexpr const char* WATCHDOG_MUTEX_NAME = "VartoFirewallWatchdogMutex";
inline constexpr const char* MAIN_PROGRAM_FILE = "VartoFirewall.exe";
inline constexpr const char* CLEAN_EXIT_FLAG = "clean_exit.flag";

// What the run keeps until it ends (the own mutex).
class Holding {
public:
    virtual ~Holding() = default;
};

// What creating the watchdog's own mutex gave.
struct OwnMutex {
    enum class Outcome {
        Created,        // ours; `handle` holds it for the whole run
        HeldByAnother,  // it already exists, or access to it is denied
        Failed,         // any other failure
    };
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<Holding> handle;
};

class Host {
public:
    virtual ~Host() = default;
    // Creates the watchdog's own mutex, not owned. A handle the system returned
    // alongside "already exists" is closed by the host.
    virtual OwnMutex create_own_mutex() = 0;
    virtual bool file_exists(const std::string& path) = 0;
    virtual void delete_file(const std::string& path) = 0;
    virtual ProcessRunner& processes() = 0;
    virtual ProcessTable& process_table() = 0;
    virtual std::uint32_t own_pid() = 0;
    virtual std::string own_exe_path() = 0;     // the running watchdog's image
    virtual std::string system32_dir() = 0;
    virtual std::string data_dir() = 0;         // %LOCALAPPDATA%\VartoFirewall (or home)
};

// The main program a watch is for, as it named itself on the command line.
struct WatchTarget {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;  // creation FILETIME, 100-ns ticks
    bool operator==(const WatchTarget&) const = default;
};

// What one start of the watchdog does. The main program starts it with WATCH_OPTION;
// the setup and the uninstaller ask for one of the other two by name.
enum class Task { Watch, RestoreDefaults, EndProgram };
inline constexpr const char* RESTORE_DEFAULTS_OPTION = "--restore-defaults";
inline constexpr const char* END_PROGRAM_OPTION = "--end-program";

struct Command {
    Task task = Task::Watch;
    // Only for Task::Watch; none when the command line named no program in a form
    // that reads whole (a watchdog started by hand).
    std::optional<WatchTarget> target;
    bool operator==(const Command&) const = default;
};
// `args` are the arguments after the program name; only the first ones count.
Command parse_command(const std::vector<std::string>& args);

// Every command of the restore sequence, side by side, each with its own time limit;
// none stops another. Returns when all have ended.
void restore_firewall_defaults(Host& host);

// Whether an elevated watchdog of ours other than this one runs (same image as this one).
bool another_watchdog_runs(Host& host);

// The whole run; the exit code is 0 on every path.
int run(Host& host, const std::optional<WatchTarget>& target);

}  // namespace varto::watchdog
