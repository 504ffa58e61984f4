// The main program's run after its command line was read. Failures escape as
// exceptions to the caller, which turns them into the crash log.
#pragma once

#include <string>
#include <vector>

#include "core/startup/startup_options.h"
#include "platform/platform.h"

namespace varto::app {

inline constexpr const char* RUNNING_MUTEX_NAME = "VartoFirewallRunningMutex";
inline constexpr const char* WATCHDOG_FILE = "VartoFirewallWatchdog.exe";
inline constexpr const char* OLD_WATCHDOG_FILE = "PelmorFirewallWatchdog.exe";

int run_entry(Platform& platform, const startup::StartupOptions& options, const std::vector<std::string>& args);

}  // namespace varto::app
