// The environment every system tool (netsh, PowerShell, sc, net, ipconfig, the
// Defender scanner) is started with. Elevated code must not pass on its own
// environment: it comes from the user who started the program, and variables such as
// COR_ENABLE_PROFILING, COMPlus_* or a PSModulePath of theirs would load their code
// into an elevated tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varto {

using EnvironmentEntries = std::vector<std::pair<std::string, std::string>>;

// Built from the Windows folder alone (as the system reports it): SystemDrive, SystemRoot, windir,
// TEMP and TMP (the system's temporary folder), PATH (the System32 folders) and
// PSModulePath (the system's own module folder).
EnvironmentEntries system_tool_environment(const std::string& windows_dir);

}  // namespace varto
