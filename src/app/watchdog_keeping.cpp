#include "app/watchdog_keeping.h"

#include <windows.h>

#include <utility>

#include "core/startup/clean_exit_flag.h"
#include "platform/win32/win32_text.h"
#include "ui/win32/shell/main_window.h"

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

startup::WatchdogKeeperHooks keeper_hooks(const std::string& data_dir, std::function<void()> launch_watchdog) {
    startup::WatchdogKeeperHooks hooks;
    hooks.watchdog_running = watchdog_mutex_exists;
    hooks.orderly_end = [data_dir] { return startup::clean_exit_flag_present(data_dir); };
    hooks.relaunch = std::move(launch_watchdog);
    return hooks;
}

}  // namespace

WatchdogKeeping::WatchdogKeeping(ui::PelmorFirewallApp& window, const std::string& data_dir,
                                 std::function<void()> launch_watchdog)
    : window_(window), keeper_(keeper_hooks(data_dir, std::move(launch_watchdog))) {
    schedule_next_look();
}

void WatchdogKeeping::schedule_next_look() {
    window_.schedule(startup::WATCHDOG_LOOK_INTERVAL, [this] {
        keeper_.look();
        schedule_next_look();
    });
}

}  // namespace varto::app
