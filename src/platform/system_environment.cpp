#include "platform/system_environment.h"

#include "platform/winpath.h"

namespace varto {

EnvironmentEntries system_tool_environment(const std::string& windows_dir) {
    using winpath::join;
    const std::string system32 = join(windows_dir, "System32");
    const std::string powershell_home = join(join(system32, "WindowsPowerShell"), "v1.0");
    const std::string temp = join(windows_dir, "Temp");
    return {
        {"SystemDrive", windows_dir.substr(0, windows_dir.find(':') == 1 ? 2 : 0)},
        {"SystemRoot", windows_dir},
        {"windir", windows_dir},
        {"TEMP", temp},
        {"TMP", temp},
        {"PATH", system32 + ";" + windows_dir + ";" + join(system32, "Wbem") + ";" + powershell_home},
        {"PSModulePath", join(powershell_home, "Modules")},
    };
}

EnvironmentEntries user_place_variables(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    EnvironmentEntries entries;
    for (const char* name : USER_PLACE_VARIABLES) {
        if (auto value = lookup(name)) entries.emplace_back(name, std::move(*value));
    }
    return entries;
}

}  // namespace varto
