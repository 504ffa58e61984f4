// The main program's side of keeping a watchdog: it holds the watchdog it started by its
// process handle and answers "does a watchdog run?" and "has an orderly end begun?",
// asked on the window's thread by its timer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/startup/watchdog_relaunch.h"
#include "platform/process_handle.h"
#include "platform/process_table.h"

namespace varto::ui {
class PelmorFirewallApp;
}

namespace varto::app {

// Starts a watchdog for this run; null when none was started.
using WatchdogLauncher = std::function<std::unique_ptr<ProcessHandle>()>;

// Looks every WATCHDOG_LOOK_INTERVAL while the window's loop runs. The window's timer
// drives it rather than a thread of its own, which would cost a thread's memory for
// one look a second. Let it outlive the window, whose timer calls it.
class WatchdogKeeping {
public:
    // `first` is the watchdog the start-up started (null when none); `watchdog_images`
    // are the paths a watchdog of ours runs from.
    WatchdogKeeping(ui::PelmorFirewallApp& window, std::unique_ptr<ProcessHandle> first, ProcessTable& table,
                    std::vector<std::string> watchdog_images, WatchdogLauncher launch);
    WatchdogKeeping(const WatchdogKeeping&) = delete;
    WatchdogKeeping& operator=(const WatchdogKeeping&) = delete;

private:
    void schedule_next_look();
    bool watchdog_running();

    ui::PelmorFirewallApp& window_;
    std::unique_ptr<ProcessHandle> watchdog_;
    ProcessTable& table_;
    std::vector<std::string> watchdog_images_;
    WatchdogLauncher launch_;
    startup::WatchdogKeeper keeper_;
};

}  // namespace varto::app
