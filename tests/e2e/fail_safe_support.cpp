#include "fail_safe_support.h"

#include <algorithm>

#include "core/config/config_manager.h"
#include "platform/win32/win32_platform.h"

namespace varto::e2e {
namespace {

using nlohmann::json;

constexpr const char* PROFILES[] = {"domain", "private", "public"};
constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VartoFirewallMainWindow";

bool is_sweep(const json& entry) {
    if (entry.value("tool", "") != "powershell") return false;
    for (const auto& arg : entry.value("args", json::array()))
        if (arg.is_string() && arg.get<std::string>().find("'VartoFirewall_*'") != std::string::npos) return true;
    return false;
}

}  // namespace

bool policy_everywhere(const json& state, const std::string& policy) {
    if (!state.contains("policy") || !state["policy"].is_object()) return false;
    return std::all_of(std::begin(PROFILES), std::end(PROFILES),
                       [&](const char* profile) { return state["policy"].value(profile, "") == policy; });
}

bool has_system_rule(const json& state) {
    for (const auto& r : state.value("rules", json::array())) {
        const std::string name = r.value("name", "");
        if (name.rfind("PelmorFirewall_", 0) == 0 || name.rfind("VartoFirewall_", 0) == 0) return true;
    }
    return false;
}

bool at_windows_defaults(const json& state) {
    // A missing file is a fresh Windows, but a file being replaced reads as missing too:
    // only a state that was read counts.
    return !state.empty() && policy_everywhere(state, WINDOWS_DEFAULT_POLICY) && !has_system_rule(state);
}

int watchdog_sweeps(const json& state) {
    const json log = state.value("log", json::array());
    return static_cast<int>(std::count_if(log.begin(), log.end(), is_sweep));
}

bool last_entry_is_sweep(const json& state) {
    const json log = state.value("log", json::array());
    return !log.empty() && is_sweep(log.back());
}

HWND main_window_of(DWORD process_id) {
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
        data["strict_mode_rules"] = ConfigMap::object();
        if (!allowed_program.empty()) data["strict_mode_rules"][allowed_program] = "allow";
    });
}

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
            for (const char* exe : {WATCHDOG_EXE, MAIN_EXE})
                for (DWORD id : process_ids(exe))
                    if (auto process = Program::attach(id)) process->kill();
            return process_ids(WATCHDOG_EXE).empty() && process_ids(MAIN_EXE).empty();
        },
        deadline);
}

}  // namespace varto::e2e
