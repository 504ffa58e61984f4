// The verdict of a connection the threat analysis did not flag, under the current
// mode, from the stored decisions. Pure functions of their inputs: the monitor adds the
// prompt requests on top.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/config/config_manager.h"
#include "core/monitor/connection_record.h"

namespace varto {

inline constexpr std::array<std::string_view, 32> SAFE_WHITELIST_PROCS = {
    "system", "system kernel", "ntoskrnl.exe", "svchost.exe", "lsass.exe", "services.exe", "spoolsv.exe",
    "explorer.exe", "msmpeng.exe", "securityhealthservice.exe", "antigravity.exe", "antigravity ide.exe",
    "language_server.exe", "agy.exe", "code.exe", "node.exe", "python.exe", "python3.exe", "runtimebroker.exe",
    "searchapp.exe", "searchhost.exe", "smartscreen.exe", "sihost.exe", "ctfmon.exe", "conhost.exe", "wmiprvse.exe",
    "taskhostw.exe", "dllhost.exe", "backgroundtaskhost.exe", "fontdrvhost.exe", "dashost.exe", "wlanext.exe",
};
// Trusted by name only when they run from System32.
inline constexpr std::array<std::string_view, 8> OS_CORE_BINARIES = {
    "smss.exe", "csrss.exe", "winlogon.exe", "lsass.exe", "msmpeng.exe", "spoolsv.exe", "svchost.exe", "services.exe",
};

// A stored decision map, lower-cased once per poll and looked up by hashing, since it
// is asked once for every socket: lower-cased path -> allow. Of keys that differ only in
// letter case, the first in the map's order is the one kept, as it is the one that decides.
using LoweredRules = std::unordered_map<std::string, bool>;

struct ChecklistEntry {
    std::string name_lower;
    std::string path_lower;
    std::string file_name_lower;
    bool allowed = false;
};

// Copies of the decisions one poll works from, taken once through the store's guard.
struct DecisionSnapshot {
    LoweredRules windows_rules;
    LoweredRules user_rules;
    LoweredRules strict_rules;
    LoweredRules preset_combined;  // user_mode_rules with preset_rules laid over it
    std::vector<ChecklistEntry> checklist;

    static DecisionSnapshot from(const ConfigMap& data);
    // Only the decisions `mode` consults, as a poll needs no more.
    static DecisionSnapshot for_mode(const ConfigMap& data, const std::string& mode);

private:
    static DecisionSnapshot taken(const ConfigMap& data, const std::string* mode);
};

// What the verdict step decided: the verdict, or that the mode's prompt step is next.
struct VerdictStep {
    std::optional<std::string> verdict;
    // Set when no stored decision settled it and the mode asks the user: the prompt
    // kind, its interval in seconds and the verdict that stands meanwhile.
    std::optional<std::string> prompt_kind;
    double prompt_interval = 0;
    bool prompt_needs_path = true;
};

// The system folders the verdicts test paths against, lower-cased, worked out once
// from the Windows folder (as the system reports it) rather than for every socket.
struct SystemFolders {
    std::string system32_lower;    // <root>\system32
    std::string systemapps_lower;  // <root>\systemapps

    static SystemFolders from_root(const std::string& system_root);
};

// Every test before the prompt step, in order. `system_root` is the Windows folder.
VerdictStep decide_verdict(const std::string& exe_path, const std::string& proc_name, const std::string& mode,
                           const DecisionSnapshot& decisions, const std::string& system_root);
VerdictStep decide_verdict(const std::string& exe_path, const std::string& proc_name, const std::string& mode,
                           const DecisionSnapshot& decisions, const SystemFolders& folders);

}  // namespace varto
