#include "app/watchdog_keeping.h"

#include <windows.h>

#include <utility>

#include "platform/our_processes.h"
#include "ui/win32/shell/main_window.h"

namespace varto::app {

WatchdogKeeping::WatchdogKeeping(ui::PelmorFirewallApp& window, std::unique_ptr<ProcessHandle> first,
                                 ProcessTable& table, std::vector<std::string> watchdog_images,
                                 WatchdogLauncher launch)
    : window_(window),
      watchdog_(std::move(first)),
      table_(table),
      watchdog_images_(std::move(watchdog_images)),
      launch_(std::move(launch)),
      keeper_(startup::WatchdogKeeperHooks{
          [this] { return watchdog_running(); },
          // Known inside this process only: a file in the user's folder could be made by anyone.
          [this] { return window_.quitting(); },
          [this] { watchdog_ = launch_(); },
      }) {
    schedule_next_look();
}

bool WatchdogKeeping::watchdog_running() {
    if (watchdog_ && !watchdog_->wait_for_exit(std::chrono::milliseconds(0))) return true;
    // The one started here ended. When this run was started again by a watchdog, that
    // one watches it and the one started here ended at once on finding it: it is held
    // from now on instead of a new one being started every minute.
    OurProcessQuery query;
    query.images = watchdog_images_;
    query.except_pid = GetCurrentProcessId();
    query.elevated_only = true;
    auto running = hold_our_processes(table_, query);
    watchdog_ = running.empty() ? nullptr : std::move(running.front());
    return watchdog_ != nullptr;
}

void WatchdogKeeping::schedule_next_look() {
    window_.schedule(startup::WATCHDOG_LOOK_INTERVAL, [this] {
        keeper_.look();
        schedule_next_look();
    });
}

}  // namespace varto::app
