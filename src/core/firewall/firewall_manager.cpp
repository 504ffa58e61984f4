// Construction, the netsh runners, the rule registry and clean-up.
#include "core/firewall/firewall_manager.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

// The manager whose emergency_cleanup runs when the process ends normally. One hook
// is registered with the C runtime for the whole process; a manager leaves the slot
// when it is destroyed, so the hook never reaches a dead object.
std::mutex g_exit_mutex;
FirewallManager* g_exit_manager = nullptr;
std::once_flag g_exit_once;

void run_exit_cleanup() {
    std::lock_guard lock(g_exit_mutex);
    if (g_exit_manager != nullptr) {
        FirewallManager* manager = g_exit_manager;
        g_exit_manager = nullptr;
        manager->emergency_cleanup();
    }
}

// Blanks separate words except inside a double-quoted stretch; the quotes stay part
// of their word, so name="A B" reaches netsh as one argument.
std::vector<std::string> split_netsh_words(const std::string& args) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : args) {
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string ascii_only(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    }
    return out;
}

void print_error(std::string_view tag, std::string_view text) {
    diagnostics::line() << "[ERROR] " << tag << ": " << text;
}

}  // namespace

FirewallManager::FirewallManager(ConfigManager& config_store, FirewallFacilities facilities, FirewallOptions options)
    : config(config_store),
      processes_(facilities.processes),
      system_(facilities.system),
      files_(facilities.files),
      process_table_(facilities.process_table),
      options_(options),
      is_admin_(check_admin(facilities.system)),
      _rules_state_file(path_to_utf8(config_store.config_dir_path() / std::string(RULES_STATE_FILE_NAME))),
      _active_created_rules(_load_rules()),
      wfp_(std::make_unique<WFPManager>(facilities.policy)) {
    const std::string system32 = system_.system32_dir();
    netsh_exe_ = winpath::join(system32, "netsh.exe");
    ipconfig_exe_ = winpath::join(system32, "ipconfig.exe");
    if (options_.register_exit_cleanup) {
        {
            std::lock_guard lock(g_exit_mutex);
            g_exit_manager = this;
        }
        std::call_once(g_exit_once, [] { std::atexit(run_exit_cleanup); });
    }
}

FirewallManager::~FirewallManager() {
    {
        std::lock_guard lock(g_exit_mutex);
        if (g_exit_manager == this) g_exit_manager = nullptr;
    }
    wait_for_workers();
}

bool FirewallManager::check_admin(SystemInfo& system) {
    try {
        return system.is_user_an_admin();
    } catch (...) {
        return false;
    }
}

void FirewallManager::set_traffic_monitor(ConnectionSeverer* monitor) {
    std::lock_guard lock(monitor_mutex_);
    traffic_monitor = monitor;
}

// --- rule registry ----------------------------------------------------------------------

std::set<std::string> FirewallManager::_load_rules() {
    std::set<std::string> names;
    try {
        const auto text = files::read_all(_rules_state_file);
        if (!text) return names;
        const auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (!parsed.is_array()) return names;
        for (const auto& item : parsed) {
            if (!item.is_string()) continue;
            const auto& name = item.get_ref<const std::string&>();
            // A name read back from disk goes into netsh scripts between quotes: only
            // our own names, and none that could end the quoted stretch.
            if (name.rfind(RULE_PREFIX, 0) == 0 && safe_in_quotes(name)) names.insert(name);
        }
    } catch (...) {
        names.clear();
    }
    return names;
}

void FirewallManager::_persist_rules() {
    std::lock_guard lock(registry_mutex_);
    persist_locked();
}

void FirewallManager::persist_locked() {
    try {
        const nlohmann::json array(_active_created_rules);
        (void)files::atomic_replace(_rules_state_file, _rules_state_file + ".tmp", array.dump());
    } catch (...) {
        // The registry file is a convenience for the next clear; a failed write is not reported.
    }
}

std::set<std::string> FirewallManager::active_created_rules() const {
    std::lock_guard lock(registry_mutex_);
    return _active_created_rules;
}

void FirewallManager::register_names(const std::vector<std::string>& names) {
    std::lock_guard lock(registry_mutex_);
    _active_created_rules.insert(names.begin(), names.end());
    persist_locked();
}

void FirewallManager::unregister_names(const std::vector<std::string>& names) {
    std::lock_guard lock(registry_mutex_);
    for (const auto& name : names) _active_created_rules.erase(name);
}

// --- netsh ----------------------------------------------------------------------------------

bool FirewallManager::run_netsh(const std::string& args) {
    std::vector<std::string> argv{"advfirewall"};
    for (auto& word : split_netsh_words(args)) argv.push_back(std::move(word));
    RunOptions run_options;
    run_options.output = OutputMode::Discard;
    const RunResult result = processes_.run(netsh_exe_, argv, run_options);
    if (!result.started) {
        print_error("netsh", result.error_text);
        return false;
    }
    return result.exit_code == 0;
}

bool FirewallManager::run_netsh_batch(const std::vector<std::string>& commands) {
    std::string script;
    for (const auto& command : commands) {
        const std::string line = trim(command);
        if (line.empty()) continue;
        // A line break inside one command would start a second command in the script.
        if (line.find_first_of("\r\n") != std::string::npos) {
            print_error("netsh batch", "a command holds a line break: " + ascii_only(line.substr(0, 80)));
            return false;
        }
        if (line.rfind("advfirewall", 0) != 0) script += "advfirewall ";
        script += ascii_only(line);
        script += '\n';
    }
    if (script.empty()) return true;

    const auto random = crypto::random_bytes(16);
    if (!random) {
        print_error("netsh batch", "no random name for the script file");
        return false;
    }
    const std::filesystem::path script_path =
        path_from_utf8(system_.temp_dir()) / ("varto_" + to_hex(*random) + std::string(SCRIPT_FILE_SUFFIX));
    const std::string script_text_path = path_to_utf8(script_path);

    std::string error;
    bool ok = false;
    {
        std::ofstream out(script_path, std::ios::binary | std::ios::trunc);
        if (out) out.write(script.data(), static_cast<std::streamsize>(script.size()));
        if (out) out.close();
        if (!out) error = "cannot write the script file " + script_text_path;
    }
    if (error.empty()) {
        RunOptions run_options;
        run_options.output = OutputMode::Discard;
        run_options.time_limit = options_.batch_time_limit;
        const RunResult result = processes_.run(netsh_exe_, {"-f", script_text_path}, run_options);
        if (!result.started) {
            error = result.error_text.empty() ? "netsh did not start" : result.error_text;
        } else if (result.timed_out) {
            error = result.error_text.empty() ? "netsh ended at the time limit" : result.error_text;
        } else {
            ok = result.exit_code == 0;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(script_path, ignored);
    if (!error.empty()) {
        print_error("netsh batch", error);
        return false;
    }
    return ok;
}

void FirewallManager::emergency_cleanup() {
    (void)run_netsh("set allprofiles firewallpolicy blockinbound,allowoutbound");
    (void)run_netsh(delete_rule_command(KILLSWITCH_OUT_RULE));
    (void)run_netsh(delete_rule_command(KILLSWITCH_IN_RULE));
}

bool FirewallManager::clear_pelmor_rules(bool full_sweep) {
    if (!is_admin_) return false;
    try {
        std::vector<std::string> commands;
        for (const auto name : {KILLSWITCH_LEGACY_RULE, KILLSWITCH_OUT_RULE, KILLSWITCH_IN_RULE, WIN_DNS_RULE,
                                WIN_DHCP_RULE, WIN_NTP_RULE}) {
            commands.push_back(delete_rule_command(name));
        }
        for (const auto& name : active_created_rules()) {
            commands.push_back(delete_rule_command(name));
            commands.push_back(delete_rule_command(name + std::string(INBOUND_SUFFIX)));
        }
        (void)run_netsh_batch(commands);
        {
            std::lock_guard lock(registry_mutex_);
            _active_created_rules.clear();
            persist_locked();
        }
        if (full_sweep) {
            const std::string powershell =
                winpath::join(winpath::join(winpath::join(system_.system32_dir(), "WindowsPowerShell"), "v1.0"),
                              "powershell.exe");
            RunOptions run_options;
            run_options.output = OutputMode::Discard;
            run_options.time_limit = options_.sweep_time_limit;
            const RunResult result = processes_.run(
                powershell,
                {"-NoProfile", "-NonInteractive", "-Command",
                 "Get-NetFirewallRule | Where-Object { $_.Name -like 'PelmorFirewall_*' } | Remove-NetFirewallRule"},
                run_options);
            if (!result.started || result.timed_out) {
                std::string error = result.error_text;
                if (error.empty()) error = result.started ? "the sweep ended at the time limit" : "the sweep did not start";
                print_error("Cleanup", error);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        print_error("Cleanup", e.what());
        return false;
    }
}

}  // namespace varto
