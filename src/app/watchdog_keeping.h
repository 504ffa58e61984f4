// The main program's side of keeping a watchdog: the Win32 answers to "does a watchdog
// run?" and "has an orderly end begun?" for the keeper's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/startup/watchdog_relaunch.h"

namespace varto::app {

// Starts looking at once; destroying the result stops it. Begin only after the start-up
// removed a stale clean-exit flag from `data_dir`, since the flag means an orderly end.
std::unique_ptr<startup::WatchdogKeeper> keep_watchdog_running(const std::string& data_dir,
                                                               std::function<void()> launch_watchdog);

}  // namespace varto::app
