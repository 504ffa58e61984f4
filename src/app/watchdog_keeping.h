// The main program's side of keeping a watchdog: the Win32 answers to "does a watchdog
// run?" and "has an orderly end begun?", asked on the window's thread by its timer.
#pragma once

#include <functional>
#include <string>

#include "core/startup/watchdog_relaunch.h"

namespace varto::ui {
class PelmorFirewallApp;
}

namespace varto::app {

// Looks every WATCHDOG_LOOK_INTERVAL while the window's loop runs. The window's timer
// drives it rather than a thread of its own, which would cost a thread's memory for
// one look a second. Make it only after the start-up removed a stale clean-exit flag
// from `data_dir`, since the flag means an orderly end, and let it outlive the window,
// whose timer calls it.
class WatchdogKeeping {
public:
    WatchdogKeeping(ui::PelmorFirewallApp& window, const std::string& data_dir, std::function<void()> launch_watchdog);
    WatchdogKeeping(const WatchdogKeeping&) = delete;
    WatchdogKeeping& operator=(const WatchdogKeeping&) = delete;

private:
    void schedule_next_look();

    ui::PelmorFirewallApp& window_;
    startup::WatchdogKeeper keeper_;
};

}  // namespace varto::app
