// Entry of VartoFirewallWatchdog.exe: the Win32 host of the watchdog run. No window,
// no console; its diagnostics go to the data folder's log. Started with no arguments
// it watches; the setup and the uninstaller start it with one of two options instead
// (see `Task`).
#include <windows.h>
#include <shellapi.h>

#include <thread>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_platform.h"
#include "platform/winpath.h"
#include "watchdog/end_program.h"
#include "watchdog/remove_data_folder.h"
#include "watchdog/watchdog.h"

namespace varto::watchdog {
namespace {

class MutexWaitHandle : public WaitHandle {
public:
    explicit MutexWaitHandle(std::unique_ptr<NamedMutex> mutex) : mutex_(std::move(mutex)) {}
    WaitResult wait_forever() override { return mutex_->wait(); }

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
        return {OwnMutex::Outcome::Created, std::make_unique<MutexWaitHandle>(std::move(mutex))};
    }
    std::unique_ptr<WaitHandle> open_running_mutex() override {
        auto mutex = NamedMutex::open_for_wait(MAIN_MUTEX_NAME);
        if (!mutex) return nullptr;
        return std::make_unique<MutexWaitHandle>(std::move(mutex));
    }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool file_exists(const std::string& path) override {
        return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void delete_file(const std::string& path) override { (void)files::remove_file(path); }
    ProcessRunner& processes() override { return platform_.get().processes; }
    std::string system32_dir() override { return platform_.get().system.system32_dir(); }
    std::string data_dir() override { return platform_.get().system.data_dir(); }
    std::string own_folder() override { return winpath::parent(platform_.get().system.own_exe_path()); }

private:
    Win32Platform platform_;
};

// Long enough for a user to answer the PIN gate of the program being ended.
constexpr std::chrono::seconds END_PROGRAM_DEADLINE{120};

// The first argument only; anything else is the watch, as the main program starts it.
Task task_from_command_line() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return Task::Watch;
    const Task task = count > 1 ? task_from_argument(win32::narrow(argv[1])) : Task::Watch;
    LocalFree(argv);
    return task;
}

}  // namespace
}  // namespace varto::watchdog

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace varto::watchdog;
    Win32Host host;
    varto::diagnostics::set_log_file(varto::winpath::join(host.data_dir(), varto::diagnostics::LOG_FILE_NAME));
    if (asked_to_remove_data_folder()) return remove_data_folder(host.data_dir());
    switch (task_from_command_line()) {
        case Task::EndProgram:
            return end_program_in_order(END_PROGRAM_DEADLINE) ? 0 : 1;
        case Task::RestoreDefaults:
            restore_firewall_defaults(host);
            return 0;
        case Task::Watch:
            break;
    }
    return run(host);
}
