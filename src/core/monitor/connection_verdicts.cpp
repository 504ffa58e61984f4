/*
 * Turns a program's path, name and the current mode into a verdict step by running a fixed series
 * of tests, of which the first that settles the matter returns. A DecisionSnapshot is taken first:
 * it copies the stored decisions into lower-cased form, so decide_verdict never reads the
 * configuration itself. When no test settles it, some modes return a prompt step that carries a
 * temporary verdict, and TrafficMonitor::decide then chooses whether to ask. A step depends only
 * on the inputs, which lets the monitor keep steps until the mode or the configuration changes.
 */
#include "core/monitor/connection_verdicts.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

LoweredRules lowered(const ConfigMap& map) {
    LoweredRules rules;
    if (!map.is_object()) return rules;
    rules.reserve(map.size());
    for (const auto& [key, value] : map.items()) {
        // Anything but "allow" (in any letter case) is a block.
        const bool allow = value.is_string() && ascii_lower(value.get<std::string>()) == "allow";
        // try_emplace leaves an existing entry alone: "C:\A.exe" = allow followed by "c:\a.exe" =
        // block stays allow.
        rules.try_emplace(winpath::lower(key), allow);
    }
    return rules;
}

// Returns a reference into `data`, or to the static empty object when the key is absent or holds
// something else, so callers can loop without checks but must not keep the result longer than
// `data`.
const ConfigMap& member(const ConfigMap& data, const char* key) {
    static const ConfigMap empty = ConfigMap::object();
    const auto it = data.find(key);
    return it != data.end() && it->is_object() ? *it : empty;
}

// nullopt means no rule exists, which is not the same as a block: the caller goes on to its next
// source.
std::optional<std::string> match(const LoweredRules& rules, const std::string& path_lower) {
    const auto found = rules.find(path_lower);
    if (found == rules.end()) return std::nullopt;
    return std::string(found->second ? VERDICT_ALLOWED_TEXT : VERDICT_BLOCKED_TEXT);
}

// The first entry that agrees on path, file name or process name decides, even if a later one fits
// better. An entry for c:\a\app.exe therefore also answers for d:\b\app.exe. The emptiness checks
// stop an entry without a path or name from matching a process that lacks them too.
std::optional<std::string> checklist_match(const std::vector<ChecklistEntry>& checklist, const std::string& path_lower,
                                           const std::string& name_lower) {
    const std::string file_lower = winpath::file_name(path_lower);
    for (const auto& entry : checklist) {
        const bool by_path = !entry.path_lower.empty() && entry.path_lower == path_lower;
        const bool by_file = !file_lower.empty() && file_lower == entry.file_name_lower;
        const bool by_name = !entry.name_lower.empty() && entry.name_lower == name_lower;
        if (by_path || by_file || by_name) return std::string(entry.allowed ? VERDICT_ALLOWED_TEXT : VERDICT_BLOCKED_TEXT);
    }
    return std::nullopt;
}

// Every step must carry a verdict, prompts included, because TrafficMonitor::decide dereferences
// it without checking.
VerdictStep verdict(const char* text) { return VerdictStep{std::string(text), std::nullopt, 0, true}; }
VerdictStep verdict(const std::string& text) { return VerdictStep{text, std::nullopt, 0, true}; }

VerdictStep prompt(const char* kind, double interval, const char* meanwhile, bool needs_path) {
    return VerdictStep{std::string(meanwhile), std::string(kind), interval, needs_path};
}

}  // namespace

DecisionSnapshot DecisionSnapshot::from(const ConfigMap& data) { return taken(data, nullptr); }

DecisionSnapshot DecisionSnapshot::for_mode(const ConfigMap& data, const std::string& mode) {
    return taken(data, &mode);
}

DecisionSnapshot DecisionSnapshot::taken(const ConfigMap& data, const std::string* mode) {
    // A null mode asks for everything. A mode that consults no stored decisions, such as
    // "sandbox", gets an empty snapshot.
    const auto needed = [mode](const char* by) { return mode == nullptr || *mode == by; };
    DecisionSnapshot snapshot;
    if (needed("windows")) snapshot.windows_rules = lowered(member(data, "windows_mode_rules"));
    if (needed("user")) snapshot.user_rules = lowered(member(data, "user_mode_rules"));
    if (needed("strict")) snapshot.strict_rules = lowered(member(data, "strict_mode_rules"));
    if (needed("preset")) {
        ConfigMap combined = member(data, "user_mode_rules");
        // Presets are written last, so a key set to "allow" by the user and "block" by the preset
        // ends up blocked.
        for (const auto& [key, value] : member(data, "preset_rules").items()) combined[key] = value;
        snapshot.preset_combined = lowered(combined);
    }
    if (!needed("user") && !needed("preset")) return snapshot;
    for (const auto& [key, record] : member(data, "user_mode_allowed_apps").items()) {
        (void)key;
        if (!record.is_object()) continue;
        ChecklistEntry entry;
        if (const auto name = record.find("name"); name != record.end() && name->is_string())
            entry.name_lower = winpath::lower(name->get<std::string>());
        if (const auto path = record.find("path"); path != record.end() && path->is_string()) {
            entry.path_lower = winpath::lower(path->get<std::string>());
            entry.file_name_lower = winpath::file_name(entry.path_lower);
        }
        const auto allowed = record.find("allowed");
        // A missing or non-boolean value counts as blocked.
        entry.allowed = allowed != record.end() && allowed->is_boolean() && allowed->get<bool>();
        snapshot.checklist.push_back(std::move(entry));
    }
    return snapshot;
}

SystemFolders SystemFolders::from_root(const std::string& system_root) {
    const std::string root_lower = winpath::lower(system_root);
    return SystemFolders{winpath::join(root_lower, "system32"), winpath::join(root_lower, "systemapps")};
}

VerdictStep decide_verdict(const std::string& exe_path, const std::string& proc_name, const std::string& mode,
                           const DecisionSnapshot& decisions, const std::string& system_root) {
    return decide_verdict(exe_path, proc_name, mode, decisions, SystemFolders::from_root(system_root));
}

// The order of the tests is the policy: moving one changes which source wins. Paths and names are
// lowered here because the tables, the folders and the name lists are all lower case.
VerdictStep decide_verdict(const std::string& exe_path, const std::string& proc_name, const std::string& mode,
                           const DecisionSnapshot& decisions, const SystemFolders& folders) {
    const std::string path_lower = winpath::lower(exe_path);
    const std::string name_lower = winpath::lower(proc_name);
    const std::string& system32_lower = folders.system32_lower;
    const bool in_system_folders = !path_lower.empty() && (path_lower.starts_with(system32_lower) ||
                                                           path_lower.starts_with(folders.systemapps_lower));

    if (!path_lower.empty() &&
        (path_lower.find("antigravity") != std::string::npos || path_lower.find(".gemini") != std::string::npos))
        return verdict(VERDICT_ALLOWED_TEXT);
    if (contains(SAFE_WHITELIST_PROCS, name_lower)) {
        // A core name outside System32 is not blocked here; it falls through to the mode's tests
        // like an ordinary program.
        if (!contains(OS_CORE_BINARIES, name_lower)) return verdict(VERDICT_ALLOWED_TEXT);
        if (!path_lower.empty() && path_lower.starts_with(system32_lower)) return verdict(VERDICT_ALLOWED_TEXT);
    }
    // Comes after the whitelist, so whitelisted programs stay allowed in this mode too.
    if (mode == "sandbox") return verdict(VERDICT_BLOCKED_TEXT);
    if (mode == "allow_all") return verdict(VERDICT_ALLOWED_TEXT);
    if (mode == "windows") {
        // Tested before the rules, so in this mode a stored block does not apply to a program in
        // the system folders.
        if (in_system_folders) return verdict(VERDICT_ALLOWED_TEXT);
        if (auto v = match(decisions.windows_rules, path_lower)) return verdict(*v);
        // Asks again only when more than 45 seconds have passed since the last request for this
        // path. With an empty path no request is made and the block simply stands.
        return prompt("windows", 45, VERDICT_BLOCKED_TEXT, true);
    }
    if (mode == "preset") {
        if (in_system_folders) return verdict(VERDICT_ALLOWED_TEXT);
        if (auto v = match(decisions.preset_combined, path_lower)) return verdict(*v);
        if (auto v = checklist_match(decisions.checklist, path_lower, name_lower)) return verdict(*v);
        // This mode never prompts: what neither the rules nor the checklist know is blocked.
        return verdict(VERDICT_BLOCKED_TEXT);
    }
    if (mode == "user") {
        if (in_system_folders) return verdict(VERDICT_ALLOWED_TEXT);
        if (auto v = match(decisions.user_rules, path_lower)) return verdict(*v);
        if (auto v = checklist_match(decisions.checklist, path_lower, name_lower)) return verdict(*v);
        return prompt("user", 60, VERDICT_BLOCKED_TEXT, true);
    }
    if (mode == "strict") {
        if (auto v = match(decisions.strict_rules, path_lower)) return verdict(*v);
        // There is no system folder test in this mode, and an empty path is asked about as well.
        // Pending is not blocked, so the monitor leaves the connection open while the user
        // decides.
        return prompt("strict", 30, VERDICT_PENDING_TEXT, false);
    }
    return verdict(VERDICT_ALLOWED_TEXT);
}

}  // namespace varto
