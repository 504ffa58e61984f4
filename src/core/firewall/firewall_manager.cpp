// Construction, the netsh runners, the rule registry and clean-up.
#include "core/firewall/firewall_manager.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

// The manager whose emergency_cleanup runs once when the process ends normally. One
// hook is registered with the C runtime for the whole process. The entry's manager
// lives on the entry's stack and so ends before the C runtime's exit handlers run,
// on a return and when a failure unwinds to the crash log alike: a manager still in
// the slot when it ends runs the clean-up itself. Whichever comes first empties the
// slot, so the clean-up runs once and never reaches a dead object.
std::mutex g_exit_mutex;
FirewallManager* g_exit_manager = nullptr;
std::once_flag g_exit_once;

// `owner` null: whichever manager is registered; else only that one.
void run_exit_cleanup_of(const FirewallManager* owner) {
    std::lock_guard lock(g_exit_mutex);
    if (g_exit_manager == nullptr || (owner != nullptr && g_exit_manager != owner)) return;
    std::exchange(g_exit_manager, nullptr)->emergency_cleanup();
}

void run_exit_cleanup() { run_exit_cleanup_of(nullptr); }

// Blanks separate words except inside a double-quoted stretch, and the quotes go, as
// Windows' own argument splitting takes them from a command line: name="A B" becomes
// the one word name=A B, which the process runner quotes whole. netsh then sees the
// argument a typed command would give it, never a quote inside an argument.
std::vector<std::string> split_netsh_words(const std::string& args) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool have_word = false;
    for (char c : args) {
        if (c == '"') {
            quoted = !quoted;
            have_word = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            if (have_word) words.push_back(std::move(word));
            word.clear();
            have_word = false;
            continue;
        }
        word += c;
        have_word = true;
    }
    if (have_word) words.push_back(std::move(word));
    return words;
}

// netsh reads a script in a narrow code page, so a character outside ASCII would reach
// it changed: a rule for another path, or a delete that misses its rule.
bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
      protected_files_(facilities.protected_files),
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
    run_exit_cleanup_of(this);
    wait_for_workers();
}

void FirewallManager::run_process_exit_hook() { run_exit_cleanup(); }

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
        const auto text = files::read_unlinked(_rules_state_file, RULES_STATE_FILE_SIZE_LIMIT).bytes;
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
        // A name that is not UTF-8 is written with U+FFFD in place of its bad bytes: a
        // strict dump would throw, and the file would silently stop following the
        // registry for every other name too.
        (void)files::atomic_replace(_rules_state_file, _rules_state_file + ".tmp",
                                    array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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

void FirewallManager::forget_names(const std::set<std::string>& names) {
    if (names.empty()) return;
    forget_expected(names);
    std::lock_guard lock(registry_mutex_);
    for (const auto& name : names) _active_created_rules.erase(name);
    persist_locked();
}

void FirewallManager::forget_expected(const std::set<std::string>& names) {
    std::lock_guard lock(registry_mutex_);
    for (const auto& name : names) {
        expected_rules_.erase(name);
        expected_rules_.erase(name + std::string(INBOUND_SUFFIX));
    }
}

// --- netsh ----------------------------------------------------------------------------------

RunResult FirewallManager::run_netsh_words(std::vector<std::string> words,
                                           std::optional<std::chrono::milliseconds> time_limit) {
    const OwnChange mark(*this);
    RunOptions run_options;
    run_options.output = OutputMode::Discard;
    run_options.time_limit = time_limit;
    return processes_.run(netsh_exe_, words, run_options);
}

bool FirewallManager::run_netsh(const std::string& args) {
    std::vector<std::string> argv{"advfirewall"};
    for (auto& word : split_netsh_words(args)) argv.push_back(std::move(word));
    const RunResult result = run_netsh_words(std::move(argv));
    if (!result.started) {
        print_error("netsh", result.error_text);
        return false;
    }
    return result.exit_code == 0;
}

bool FirewallManager::run_netsh_batch(const std::vector<std::string>& commands) {
    std::vector<std::string> lines;
    for (const auto& command : commands) {
        const std::string line = trim(command);
        if (line.empty()) continue;
        // A line break inside one command would start a second command in the script.
        if (line.find_first_of("\r\n") != std::string::npos) {
            print_error("netsh batch", "a command holds a line break: " + line.substr(0, line.find_first_of("\r\n")));
            return false;
        }
        lines.push_back(line.rfind("advfirewall", 0) == 0 ? line : "advfirewall " + line);
    }
    // Stretches of ASCII lines go through scripts; a line with any other character runs
    // alone between them, so the commands still reach netsh in the order given.
    bool ok = true;
    std::vector<std::string> script;
    for (const auto& line : lines) {
        if (is_ascii(line)) {
            script.push_back(line);
            continue;
        }
        ok = run_netsh_script(script) && ok;
        script.clear();
        ok = run_netsh_line(line) && ok;
    }
    return run_netsh_script(script) && ok;
}

bool FirewallManager::delete_rule_alone(const std::string& name) {
    const RunResult result = run_netsh_words(delete_rule_words(name), options_.batch_time_limit);
    if (!result.started || result.timed_out) {
        print_error("netsh", result.error_text.empty() ? "netsh did not run to its end" : result.error_text);
        return false;
    }
    return result.exit_code == 0;
}

std::set<std::string> FirewallManager::delete_each(const std::vector<std::string>& names) {
    // Whether netsh -f goes on after a failing line, and what it then exits with, is
    // not documented, and a delete that finds nothing fails: one process per delete
    // lets no missing rule stop or hide the others, and says which delete worked.
    std::set<std::string> deleted;
    for (const auto& name : names) {
        if (delete_rule_alone(name)) deleted.insert(name);
    }
    return deleted;
}

bool FirewallManager::run_netsh_line(const std::string& line) {
    const RunResult result = run_netsh_words(split_netsh_words(line), options_.batch_time_limit);
    if (!result.started || result.timed_out) {
        print_error("netsh batch", result.error_text.empty() ? "netsh did not run to its end" : result.error_text);
        return false;
    }
    return result.exit_code == 0;
}

bool FirewallManager::run_netsh_script(const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    std::string text;
    for (const auto& line : lines) text += line + '\n';

    const FolderResult folder = protected_files_.own_folder(std::string(SCRIPT_FOLDER_NAME));
    if (!folder.path) {
        print_error("netsh batch", "no folder for the script file: " + folder.error);
        return false;
    }
    const auto random = crypto::random_bytes(16);
    if (!random) {
        print_error("netsh batch", "no random name for the script file");
        return false;
    }
    const std::filesystem::path script_path =
        path_from_utf8(*folder.path) / ("varto_" + to_hex(*random) + std::string(SCRIPT_FILE_SUFFIX));
    const std::string script_text_path = path_to_utf8(script_path);

    std::string error;
    bool ok = false;
    {
        // Held from before netsh starts until it has ended: nobody can change it meanwhile.
        const HoldResult held = protected_files_.create_held(script_text_path, text);
        if (!held.file) {
            error = "cannot write the script file " + script_text_path + ": " + held.error;
        } else {
            const RunResult result = run_netsh_words({"-f", script_text_path}, options_.batch_time_limit);
            if (!result.started) {
                error = result.error_text.empty() ? "netsh did not start" : result.error_text;
            } else if (result.timed_out) {
                error = result.error_text.empty() ? "netsh ended at the time limit" : result.error_text;
            } else {
                ok = result.exit_code == 0;
            }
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
    // From here on no mode reaches the firewall: applications still waiting give up
    // when they get the mode lock, and one running now holds it until its batch is
    // sent, so it cannot land after the commands below.
    closing_ = true;
    const OwnChange mark(*this);
    if (options_.on_cleanup_wait) options_.on_cleanup_wait();
    std::lock_guard mode_lock(_lock);
    drop_expectation();
    (void)run_netsh("set allprofiles firewallpolicy blockinbound,allowoutbound");
    (void)run_netsh(delete_rule_command(KILLSWITCH_OUT_RULE));
    (void)run_netsh(delete_rule_command(KILLSWITCH_IN_RULE));
}

bool FirewallManager::clear_pelmor_rules(bool full_sweep) {
    if (!is_admin_) return false;
    const OwnChange mark(*this);
    try {
        const std::set<std::string> registered = active_created_rules();
        std::vector<std::string> names;
        for (const auto name : {KILLSWITCH_LEGACY_RULE, KILLSWITCH_OUT_RULE, KILLSWITCH_IN_RULE, WIN_DNS_RULE,
                                WIN_DHCP_RULE, WIN_NTP_RULE}) {
            names.emplace_back(name);
        }
        for (const auto& name : registered) {
            names.push_back(name);
            names.push_back(name + std::string(INBOUND_SUFFIX));
        }
        // A registered rule is forgotten only once its own delete worked: a delete that
        // failed (no rights, no firewall service, a time-out) leaves the rule in place,
        // and the next clear must still know it.
        const std::set<std::string> deleted = delete_each(names);
        forget_expected(deleted);
        std::set<std::string> gone;
        for (const auto& name : registered) {
            if (deleted.count(name) != 0) gone.insert(name);
        }
        forget_names(gone);
        if (full_sweep) {
            const std::string powershell =
                winpath::join(winpath::join(winpath::join(system_.system32_dir(), "WindowsPowerShell"), "v1.0"),
                              "powershell.exe");
            RunOptions run_options;
            run_options.output = OutputMode::Discard;
            run_options.time_limit = options_.sweep_time_limit;
            // A rule made by netsh gets a generated identifier as its Name and keeps the
            // name it was given as its DisplayName, so both are tested.
            const RunResult result = processes_.run(
                powershell,
                {"-NoProfile", "-NonInteractive", "-Command",
                 "Get-NetFirewallRule | Where-Object { $_.Name -like 'PelmorFirewall_*' -or $_.DisplayName -like "
                 "'PelmorFirewall_*' } | Remove-NetFirewallRule"},
                run_options);
            if (!result.started || result.timed_out) {
                std::string error = result.error_text;
                if (error.empty()) error = result.started ? "the sweep ended at the time limit" : "the sweep did not start";
                print_error("Cleanup", error);
                return false;
            }
            // A sweep that ran to its end without an error removed every rule of ours,
            // so the names known when it started are known gone.
            if (result.exit_code == 0) {
                forget_names(registered);
                std::lock_guard lock(registry_mutex_);
                expected_rules_.clear();
            }
        }
        return true;
    } catch (const std::exception& e) {
        print_error("Cleanup", e.what());
        return false;
    }
}

}  // namespace varto
