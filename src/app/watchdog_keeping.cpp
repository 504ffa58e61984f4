#include "app/watchdog_keeping.h"

#include <windows.h>

#include "core/startup/clean_exit_flag.h"
#include "platform/win32/win32_text.h"

namespace varto::app {
namespace {

// The mutex is looked up, never kept: holding a handle would keep it alive after its
// watchdog ended. One that exists but may not be opened still shows a watchdog.
bool watchdog_mutex_exists() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, win32::wide(startup::WATCHDOG_MUTEX_NAME).c_str());
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::unique_ptr<startup::WatchdogKeeper> keep_watchdog_running(const std::string& data_dir,
                                                               std::function<void()> launch_watchdog) {
    startup::WatchdogKeeperHooks hooks;
    hooks.watchdog_running = watchdog_mutex_exists;
    hooks.orderly_end = [data_dir] { return startup::clean_exit_flag_present(data_dir); };
    hooks.relaunch = std::move(launch_watchdog);
    return std::make_unique<startup::WatchdogKeeper>(std::move(hooks));
}

}  // namespace varto::app
