// The environment every system tool (netsh, PowerShell, sc, net, ipconfig, the
// Defender scanner) is started with. Elevated code must not pass on its own
// environment: it comes from the user who started the program, and variables such as
// COR_ENABLE_PROFILING, COMPlus_* or a PSModulePath of theirs would load their code
// into an elevated tool.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varto {

using EnvironmentEntries = std::vector<std::pair<std::string, std::string>>;

// Built from the Windows folder alone (as the system reports it): SystemDrive, SystemRoot, windir,
// TEMP and TMP (the system's temporary folder), PATH (the System32 folders) and
// PSModulePath (the system's own module folder).
EnvironmentEntries system_tool_environment(const std::string& windows_dir);

// The variables a program of ours (the watchdog, the main program it starts again, the
// installer) gets on top of the tools' environment: only those naming the user and the
// user's own folders, which it needs to find the same data folder. None of them picks
// code to load or a folder to search for it.
inline constexpr const char* USER_PLACE_VARIABLES[] = {"LOCALAPPDATA", "USERPROFILE", "HOMEDRIVE", "HOMEPATH",
                                                       "USERNAME",     "USERDOMAIN",  "COMPUTERNAME"};
// Those of USER_PLACE_VARIABLES that `lookup` has a value for, in that order.
EnvironmentEntries user_place_variables(const std::function<std::optional<std::string>(const std::string&)>& lookup);

}  // namespace varto
