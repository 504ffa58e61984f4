/*
 * Judges the fail-safe from outside: predicates over the simulated firewall's JSON state tell
 * whether a mode is applied, the defaults are back or the restore's commands were the last to run.
 * Other helpers find a program's window, store a mode for the next start, and find or end main
 * programs and watchdogs by file name. The predicates hold no state and read one snapshot each, so
 * tests call them repeatedly inside wait_until. The expected commands and rule prefixes mirror
 * restore_commands in watchdog.cpp and must change together with it.
 */
#include "fail_safe_support.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/firewall/rule_names.h"
#include "platform/win32/win32_platform.h"

namespace varto::e2e {
namespace {

using nlohmann::json;

constexpr const char* PROFILES[] = {"domain", "private", "public"};
constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VartoFirewallMainWindow";

// Recognizes the restore's PowerShell command by the quoted pattern in its text. The single quotes
// are part of the search, so rewording that command's filter breaks the match.
bool is_sweep(const json& entry) {
    if (entry.value("tool", "") != "powershell") return false;
    for (const auto& arg : entry.value("args", json::array()))
        if (arg.is_string() && arg.get<std::string>().find("'VartoFirewall_*'") != std::string::npos) return true;
    return false;
}

}  // namespace

bool policy_everywhere(const json& state, const std::string& policy) {
    // Checked first because operator[] on a const json must not be given a missing key.
    if (!state.contains("policy") || !state["policy"].is_object()) return false;
    // A profile that is absent reads as an empty text and so fails the comparison.
    return std::all_of(std::begin(PROFILES), std::end(PROFILES),
                       [&](const char* profile) { return state["policy"].value(profile, "") == policy; });
}

bool has_system_rule(const json& state) {
    for (const auto& r : state.value("rules", json::array())) {
        const std::string name = r.value("name", "");
        // rfind with position 0 matches only at the start of the name: VartoFirewall_X counts,
        // My_VartoFirewall_X does not.
        if (name.rfind("PelmorFirewall_", 0) == 0 || name.rfind("VartoFirewall_", 0) == 0) return true;
    }
    return false;
}

bool at_windows_defaults(const json& state) {
    // A missing file is a fresh Windows, but a file being replaced reads as missing too:
    // only a state that was read counts.
    return !state.empty() && policy_everywhere(state, WINDOWS_DEFAULT_POLICY) && !has_system_rule(state);
}

// Needs exactly these three rules; one more, or a duplicate, fails. The expected list is not
// sorted here, so `kept` must come before the kill-switch names in sort order, as "Keep me" does.
bool sandbox_mode_applied(const json& state, const std::string& kept) {
    return policy_everywhere(state, BLOCK_BOTH_POLICY) &&
           sorted_rule_names(state) ==
               std::vector<std::string>{kept, std::string(KILLSWITCH_IN_RULE), std::string(KILLSWITCH_OUT_RULE)};
}

int watchdog_sweeps(const json& state) {
    const json log = state.value("log", json::array());
    return static_cast<int>(std::count_if(log.begin(), log.end(), is_sweep));
}

// Looks at the last six log entries, which must be the five netsh commands and one sweep. The
// restore runs them side by side, so their order varies and both lists are sorted before
// comparing.
bool restore_ran_last(const json& state) {
    // The restore's netsh commands, as the tools log their arguments.
    static const std::vector<std::string> NETSH_COMMANDS = {
        "advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound",
        "advfirewall firewall delete rule name=PelmorFirewall_Killswitch_Out",
        "advfirewall firewall delete rule name=PelmorFirewall_Killswitch_In",
        "advfirewall firewall delete rule name=VartoFirewall_Killswitch_Out",
        "advfirewall firewall delete rule name=VartoFirewall_Killswitch_In",
    };
    const json log = state.value("log", json::array());
    const std::size_t size = NETSH_COMMANDS.size() + 1;
    // Without this, the unsigned subtraction below would wrap on a short log. With nine entries
    // the loop reads indexes 3 to 8.
    if (log.size() < size) return false;
    std::vector<std::string> seen;
    int sweeps = 0;
    for (std::size_t i = log.size() - size; i < log.size(); ++i) {
        if (is_sweep(log[i])) {
            ++sweeps;
            continue;
        }
        if (log[i].value("tool", "") != "netsh") return false;
        std::string line;
        // Joins the arguments with single spaces to match the texts above; get would throw on an
        // argument that is not a string.
        for (const auto& arg : log[i].value("args", json::array()))
            if (arg.is_string()) line += (line.empty() ? "" : " ") + arg.get<std::string>();
        seen.push_back(line);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = NETSH_COMMANDS;
    std::sort(expected.begin(), expected.end());
    // A repeated command cannot stand in for a missing one, because the full lists are compared,
    // duplicates included.
    return sweeps == 1 && seen == expected;
}

// Builds the option, process id and creation time that parse_command reads. The time is one
// decimal number of ticks: a high part of 1 and a low part of 5 give 4294967301. The watchdog
// compares it with the process it opens, so a reused id is not mistaken for the program.
std::string watch_arguments(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return "";
    const unsigned long long ticks = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return "--watch " + std::to_string(GetProcessId(process)) + " " + std::to_string(ticks);
}

HWND main_window_of(DWORD process_id) {
    // Passing the previous window continues the search after it. All windows of the class are
    // tried because another program can own one too, such as the attacker in the tests.
    for (HWND hwnd = FindWindowExW(nullptr, nullptr, MAIN_WINDOW_CLASS, nullptr); hwnd;
         hwnd = FindWindowExW(nullptr, hwnd, MAIN_WINDOW_CLASS, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == process_id) return hwnd;
    }
    return nullptr;
}

bool store_mode(const std::string& mode, const std::string& allowed_program) {
    Win32Platform platform;
    ConfigManager config(platform.get());
    return config.modify([&](ConfigMap& data) {
        data["mode"] = mode;
        data["minimize_to_tray"] = false;
        // Emptied first, so earlier entries are dropped and `allowed_program`, when given, is the
        // only one left.
        data["strict_mode_rules"] = ConfigMap::object();
        if (!allowed_program.empty()) data["strict_mode_rules"][allowed_program] = "allow";
    });
}

// `except` skips a watchdog already known; 0 skips none. A process that ended before it could be
// opened is passed over, and null comes back when the deadline passes. The returned Program kills
// the watchdog when destroyed.
std::unique_ptr<Program> wait_for_watchdog(DWORD except, std::chrono::milliseconds deadline) {
    std::unique_ptr<Program> watchdog;
    wait_until(
        [&] {
            for (DWORD id : process_ids(WATCHDOG_EXE))
                if (id != except && (watchdog = Program::attach(id))) return true;
            return false;
        },
        deadline, std::chrono::milliseconds(20));
    return watchdog;
}

bool end_main_programs_and_watchdogs(std::chrono::milliseconds deadline) {
    return wait_until(
        [] {
            // Watchdogs go first: one that sees its main program killed would start it again.
            // Anything started in between is caught by the next pass, and success needs both lists
            // empty.
            for (const char* exe : {WATCHDOG_EXE, MAIN_EXE})
                for (DWORD id : process_ids(exe))
                    if (auto process = Program::attach(id)) process->kill();
            return process_ids(WATCHDOG_EXE).empty() && process_ids(MAIN_EXE).empty();
        },
        deadline);
}

// Ends the watchdogs as well, not just the main programs.
bool end_main_programs() {
    using namespace std::chrono_literals;
    return end_main_programs_and_watchdogs(30s);
}

}  // namespace varto::e2e
