// The fail-safe run of VartoFirewallWatchdog.exe: wait for the main program to end,
// put the Windows firewall back to its defaults, and restart the main program once
// after an unclean end. Portable so that its order of steps is tested natively; the
// host supplies the handful of OS operations.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/process.h"

namespace varto::watchdog {

inline constexpr const char* WATCHDOG_MUTEX_NAME = "VartoFirewallWatchdogMutex";
inline constexpr const char* MAIN_MUTEX_NAME = "VartoFirewallRunningMutex";
inline constexpr const char* MAIN_PROGRAM_FILE = "VartoFirewall.exe";
inline constexpr const char* CLEAN_EXIT_FLAG = "clean_exit.flag";
inline constexpr std::chrono::milliseconds START_DELAY{3000};
inline constexpr std::chrono::milliseconds REARM_DELAY{5000};
// How often the running mutex is looked for within those two delays.
inline constexpr std::chrono::milliseconds RUNNING_MUTEX_POLL{100};

// A mutex handle as the watchdog sees it: only waited on, then closed.
class WaitHandle {
public:
    virtual ~WaitHandle() = default;
    virtual WaitResult wait_forever() = 0;
};

// What creating the watchdog's own mutex gave.
struct OwnMutex {
    enum class Outcome {
        Created,        // ours; `handle` holds it for the whole run
        HeldByAnother,  // it already exists, or access is denied: another watchdog holds it
        Failed,         // any other failure: nothing says another watchdog is watching
    };
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<WaitHandle> handle;
};

class Host {
public:
    virtual ~Host() = default;
    // Creates the watchdog's own mutex, not owned. A handle the system returned
    // alongside "already exists" is closed by the host.
    virtual OwnMutex create_own_mutex() = 0;
    virtual std::unique_ptr<WaitHandle> open_running_mutex() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    virtual bool file_exists(const std::string& path) = 0;
    virtual void delete_file(const std::string& path) = 0;
    virtual ProcessRunner& processes() = 0;
    virtual std::string system32_dir() = 0;
    virtual std::string data_dir() = 0;         // %LOCALAPPDATA%\VartoFirewall (or home)
    virtual std::string own_folder() = 0;       // folder of the running watchdog
};

// What one start of the watchdog does. The main program starts it with no arguments;
// the setup and the uninstaller ask for one of the other two by name.
enum class Task { Watch, RestoreDefaults, EndProgram };
inline constexpr const char* RESTORE_DEFAULTS_OPTION = "--restore-defaults";
inline constexpr const char* END_PROGRAM_OPTION = "--end-program";
Task task_from_argument(const std::string& first_argument);

// Every command of the restore sequence, side by side, each with its own time limit;
// none stops another. Returns when all have ended.
void restore_firewall_defaults(Host& host);

// The whole run; the exit code is 0 on every path.
int run(Host& host);

}  // namespace varto::watchdog
