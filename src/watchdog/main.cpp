// Entry of VartoFirewallWatchdog.exe: the Win32 host of the watchdog run. No window,
// no console; its diagnostics go to the data folder's log. The main program starts it
// naming itself (see `Command`); the setup and the uninstaller start it with one of two
// options instead (see `Task`).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_system.h"
#include "platform/winpath.h"
#include "watchdog/end_program.h"
#include "watchdog/remove_data_folder.h"
#include "watchdog/watchdog.h"

namespace varto::watchdog {
namespace {

class MutexHolding : public Holding {
public:
    explicit MutexHolding(std::unique_ptr<NamedMutex> mutex) : mutex_(std::move(mutex)) {}

private:
    std::unique_ptr<NamedMutex> mutex_;
};

class Win32Host : public Host {
public:
    OwnMutex create_own_mutex() override {
        bool existed = false;  // "already exists", or access denied to a mutex someone else made
        auto mutex = NamedMutex::create(WATCHDOG_MUTEX_NAME, MutexOwnership::NotOwned, existed);
        if (existed) return {OwnMutex::Outcome::HeldByAnother, nullptr};  // a returned handle closes with `mutex`
        if (!mutex) return {OwnMutex::Outcome::Failed, nullptr};
        return {OwnMutex::Outcome::Created, std::make_unique<MutexHolding>(std::move(mutex))};
    }
    bool file_exists(const std::string& path) override {
        return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void delete_file(const std::string& path) override { (void)files::remove_file(path); }
    ProcessRunner& processes() override { return platform_.get().processes; }
    ProcessTable& process_table() override { return platform_.get().process_table; }
    std::uint32_t own_pid() override { return GetCurrentProcessId(); }
    std::string own_exe_path() override { return platform_.get().system.own_exe_path(); }
    std::string system32_dir() override { return platform_.get().system.system32_dir(); }
    std::string data_dir() override { return platform_.get().system.data_dir(); }

private:
    Win32Platform platform_;
};

// Long enough for a user to answer the PIN gate of the program being ended.
constexpr std::chrono::seconds END_PROGRAM_DEADLINE{120};

}  // namespace
}  // namespace varto::watchdog

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace varto::watchdog;
    Win32Host host;
    varto::diagnostics::set_log_file(varto::winpath::join(host.data_dir(), varto::diagnostics::LOG_FILE_NAME));
    if (asked_to_remove_data_folder()) return remove_data_folder(host.data_dir());
    const Command command = parse_command(varto::command_line_arguments());
    switch (command.task) {
        case Task::EndProgram:
            return end_program_in_order(host.process_table(), varto::winpath::parent(host.own_exe_path()),
                                        END_PROGRAM_DEADLINE)
                       ? 0
                       : 1;
        case Task::RestoreDefaults:
            restore_firewall_defaults(host);
            return 0;
        case Task::Watch:
            break;
    }
    return run(host, command.target);
}
