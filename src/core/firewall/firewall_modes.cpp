// The six modes: each application clears every rule this program made, then sends
// the mode's policy and rules as one netsh batch.
#include <exception>
#include <unordered_map>
#include <utility>

#include "core/firewall/firewall_manager.h"
#include "core/monitor/connection_severer.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

// A profile that is off ignores its policy and every rule, so each mode switches them on.
constexpr const char* PROFILES_ON = "set allprofiles state on";
constexpr const char* POLICY_BLOCK_ALL = "set allprofiles firewallpolicy blockinbound,blockoutbound";
constexpr const char* POLICY_ALLOW_OUT = "set allprofiles firewallpolicy blockinbound,allowoutbound";

// A decision map copied out of the store: (path, action text) in the map's order.
using Decisions = std::vector<std::pair<std::string, std::string>>;

// Entries whose value is not text count as block, like any text other than "allow".
Decisions read_decisions(const ConfigManager& config, const char* key) {
    Decisions decisions;
    const ConfigMap map = config.get(key, ConfigMap::object());
    if (!map.is_object()) return decisions;
    for (const auto& [path, action] : map.items()) {
        decisions.emplace_back(path, action.is_string() ? action.get<std::string>() : std::string());
    }
    return decisions;
}

bool is_allow(const std::string& action_text) { return action_from_text(action_text) == RuleAction::Allow; }

}  // namespace

void FirewallManager::Batch::add_program_rule(const std::string& path, RuleAction action) {
    const std::string name = program_rule_name(path, action);
    commands.push_back(add_outbound_program_rule_command(name, action, path));
    expected.push_back({name, RuleDirection::Outbound, action, path, commands.back()});
    if (action == RuleAction::Block) {
        commands.push_back(add_inbound_block_rule_command(name, path));
        expected.push_back({name + std::string(INBOUND_SUFFIX), RuleDirection::Inbound, action, path, commands.back()});
    }
    names.push_back(name);
}

bool FirewallManager::apply_mode(const std::string& mode, const std::vector<std::string>& allowed_apps_paths,
                                 const std::vector<std::string>& blocked_apps_paths, bool async_exec) {
    config.set_mode(mode);
    if (!is_admin_) {
        diagnostics::line() << "[WARN] Non-elevated: Mode '" << mode << "' saved in config.";
        report({mode, false, std::string(MODE_NOT_ELEVATED_REASON)});
        return false;
    }
    if (closing_) return false;  // the program is ending: the firewall was put back already
    const std::uint64_t ticket = take_turn_ticket();
    if (!async_exec) {
        wait_for_turn(ticket);
        const bool applied = apply_and_report(mode, allowed_apps_paths, blocked_apps_paths);
        end_turn();
        return applied;
    }
    try {
        reap_finished_workers();
        auto done = std::make_shared<bool>(false);
        std::lock_guard lock(workers_mutex_);
        std::thread thread([this, ticket, mode, allowed_apps_paths, blocked_apps_paths, done] {
            wait_for_turn(ticket);
            (void)apply_and_report(mode, allowed_apps_paths, blocked_apps_paths);
            end_turn();
            std::lock_guard done_lock(workers_mutex_);
            *done = true;
            workers_changed_.notify_all();
        });
        workers_.push_back({std::move(thread), std::move(done)});
        return true;
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] apply_mode: " << e.what();
        // No worker will take this turn: pass it on so later applications still run.
        wait_for_turn(ticket);
        report({mode, false, e.what()});
        end_turn();
        return false;
    }
}

void FirewallManager::set_mode_listener(ModeListener listener) {
    std::lock_guard lock(listener_mutex_);
    mode_listener_ = std::move(listener);
}

void FirewallManager::report(const ModeApplication& outcome) {
    ModeListener listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = mode_listener_;
    }
    if (!listener) return;
    try {
        listener(outcome);
    } catch (const std::exception& e) {
        diagnostics::line() << "[WARN] mode listener: " << e.what();
    } catch (...) {
        diagnostics::line() << "[WARN] mode listener: unknown failure";
    }
}

bool FirewallManager::apply_and_report(const std::string& mode, const std::vector<std::string>& allowed_apps_paths,
                                       const std::vector<std::string>& blocked_apps_paths) {
    const bool applied = _apply_mode_worker(mode, allowed_apps_paths, blocked_apps_paths);
    std::string reason;
    if (!applied) {
        // Written by the worker under the mode lock; no other application runs until
        // this one's turn ends.
        std::lock_guard mode_lock(_lock);
        reason = worker_failure_;
    }
    report({mode, applied, reason});
    return applied;
}

std::uint64_t FirewallManager::take_turn_ticket() {
    std::lock_guard lock(turn_mutex_);
    return next_ticket_++;
}

void FirewallManager::wait_for_turn(std::uint64_t ticket) {
    std::unique_lock lock(turn_mutex_);
    turn_changed_.wait(lock, [&] { return serving_ticket_ == ticket; });
}

void FirewallManager::end_turn() {
    {
        std::lock_guard lock(turn_mutex_);
        ++serving_ticket_;
    }
    turn_changed_.notify_all();
}

bool FirewallManager::_apply_mode_worker(const std::string& mode, const std::vector<std::string>&,
                                         const std::vector<std::string>&) {
    const OwnChange mark(*this);
    std::lock_guard mode_lock(_lock);
    // Checked under the mode lock, which emergency_cleanup holds while it runs: an
    // application that was still waiting must not undo the clean-up.
    if (closing_) return false;
    worker_failure_.clear();
    start_expectation();
    try {
        // An allow-all sweep still running would delete the rules this application is
        // about to create and empty its registry: let it finish first.
        wait_for_sweep();
        (void)clear_pelmor_rules(false);
        bool applied = true;
        if (mode == "sandbox") {
            applied = _enforce_sandbox_mode();
        } else if (mode == "user" || mode == "preset") {
            applied = _enforce_preset_mode();
        } else if (mode == "strict") {
            applied = _enforce_strict_mode();
        } else if (mode == "windows") {
            applied = _enforce_windows_mode();
        } else if (mode == "allow_all") {
            applied = _enforce_allow_all_mode();
        }
        // The steps fail only when the firewall did not take their commands.
        if (!applied && worker_failure_.empty()) worker_failure_ = std::string(MODE_NETSH_FAILED_REASON);
        return applied;
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] apply_mode_worker: " << e.what();
        worker_failure_ = e.what();
        return false;
    }
}

// --- shared parts of the mode batches ------------------------------------------------------

std::string FirewallManager::system_root() {
    // As the system reports it: SystemRoot in the environment is the user's to set.
    return windows_folder(system_);
}

bool FirewallManager::program_file_exists(const std::string& path) {
    // A path that could leave its quotes never reaches a netsh script.
    return !path.empty() && safe_in_quotes(path) && files_.exists(path) && !files_.is_directory(path);
}

void FirewallManager::append_service_rules(Batch& batch) {
    const auto service_rule = [&batch](std::string_view name, const char* ports) {
        batch.add_fixed_rule({std::string(name), RuleDirection::Outbound, RuleAction::Allow, "",
                              "firewall add rule name=\"" + std::string(name) +
                                  "\" dir=out action=allow protocol=UDP remoteport=" + ports + " profile=any"});
    };
    service_rule(WIN_DNS_RULE, "53");
    service_rule(WIN_DHCP_RULE, "67,68");
    service_rule(WIN_NTP_RULE, "123");
}

void FirewallManager::append_essential_rules(Batch& batch) {
    const std::string system32 = winpath::join(system_root(), "System32");
    for (const auto name : SAFE_ESSENTIALS) {
        const std::string path = winpath::join(system32, name);
        if (program_file_exists(path)) batch.add_program_rule(path, RuleAction::Allow);
    }
    for (const auto& path : get_dev_essential_paths()) {
        if (safe_in_quotes(path)) batch.add_program_rule(path, RuleAction::Allow);
    }
}

bool FirewallManager::send_profile_policy(const char* policy) {
    // Both lines must work. When they do not (no administrator rights, no firewall
    // service), the mode's rules are not sent at all, so nothing needs registering.
    if (run_netsh_batch({PROFILES_ON, policy})) {
        expect_profiles(policy);
        return true;
    }
    worker_failure_ = std::string(MODE_POLICY_REFUSED_REASON);
    return false;
}

bool FirewallManager::run_mode_batch(const char* policy, const Batch& batch) {
    if (!send_profile_policy(policy)) return false;
    {
        std::lock_guard lock(registry_mutex_);
        _active_created_rules.insert(batch.names.begin(), batch.names.end());
    }
    // The registry keeps the names also when the batch failed: the next clear then
    // deletes whatever part of it did reach the firewall.
    const bool sent = run_netsh_batch(batch.commands);
    _persist_rules();
    // A batch that failed is not held to: its rules may never have been made.
    if (sent) expect_rules(batch.expected);
    return sent;
}

// --- the steps ----------------------------------------------------------------------------

bool FirewallManager::_enforce_sandbox_mode() {
    Batch batch;
    batch.add_fixed_rule({std::string(KILLSWITCH_OUT_RULE), RuleDirection::Outbound, RuleAction::Block, "",
                          "firewall add rule name=\"" + std::string(KILLSWITCH_OUT_RULE) +
                              "\" dir=out action=block protocol=ANY profile=any"});
    batch.add_fixed_rule({std::string(KILLSWITCH_IN_RULE), RuleDirection::Inbound, RuleAction::Block, "",
                          "firewall add rule name=\"" + std::string(KILLSWITCH_IN_RULE) +
                              "\" dir=in action=block protocol=ANY profile=any"});
    batch.names = {std::string(KILLSWITCH_OUT_RULE), std::string(KILLSWITCH_IN_RULE)};
    const bool sent = run_mode_batch(POLICY_BLOCK_ALL, batch);
    // Cut the connections also when the firewall did not follow: they are what the
    // user asked to stop.
    {
        std::lock_guard lock(monitor_mutex_);
        if (traffic_monitor != nullptr) traffic_monitor->sever_all_non_dev_connections({});
    }
    RunOptions run_options;
    run_options.output = OutputMode::Discard;
    (void)processes_.run(ipconfig_exe_, {"/flushdns"}, run_options);
    return sent;
}

bool FirewallManager::_enforce_strict_mode() {
    Batch batch;
    for (const auto& [path, action] : read_decisions(config, "strict_mode_rules")) {
        if (program_file_exists(path)) batch.add_program_rule(path, action_from_text(action));
    }
    return run_mode_batch(POLICY_ALLOW_OUT, batch);
}

bool FirewallManager::_enforce_windows_mode() {
    Batch batch;
    append_service_rules(batch);
    append_essential_rules(batch);
    for (const auto& [path, action] : read_decisions(config, "windows_mode_rules")) {
        if (program_file_exists(path)) batch.add_program_rule(path, action_from_text(action));
    }
    return run_mode_batch(POLICY_ALLOW_OUT, batch);
}

bool FirewallManager::_enforce_preset_mode() {
    Batch batch;
    append_service_rules(batch);
    append_essential_rules(batch);

    // user decisions, preset decisions laid over them, then ticked checklist entries
    // for paths neither map names.
    Decisions combined = read_decisions(config, "user_mode_rules");
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < combined.size(); ++i) index.emplace(combined[i].first, i);
    for (auto& [path, action] : read_decisions(config, "preset_rules")) {
        const auto it = index.find(path);
        if (it != index.end()) {
            combined[it->second].second = std::move(action);
        } else {
            index.emplace(path, combined.size());
            combined.emplace_back(path, std::move(action));
        }
    }
    const ConfigMap checklist = config.get("user_mode_allowed_apps", ConfigMap::object());
    if (checklist.is_object()) {
        for (const auto& [key, record] : checklist.items()) {
            if (!record.is_object()) continue;
            const auto path_it = record.find("path");
            const auto allowed_it = record.find("allowed");
            if (path_it == record.end() || !path_it->is_string()) continue;
            const std::string path = path_it->get<std::string>();
            const bool allowed = allowed_it != record.end() && allowed_it->is_boolean() && allowed_it->get<bool>();
            if (path.empty() || index.count(path) != 0 || !allowed) continue;
            index.emplace(path, combined.size());
            combined.emplace_back(path, "allow");
        }
    }

    std::set<std::string> exempt;
    for (const auto& [path, action] : combined) {
        if (!is_allow(action)) continue;
        exempt.insert(winpath::lower(path));
        if (program_file_exists(path)) batch.add_program_rule(path, RuleAction::Allow);
    }
    const bool sent = run_mode_batch(POLICY_BLOCK_ALL, batch);
    {
        std::lock_guard lock(monitor_mutex_);
        if (traffic_monitor != nullptr) traffic_monitor->sever_all_non_dev_connections(exempt);
    }
    return sent;
}

bool FirewallManager::_enforce_allow_all_mode() {
    const bool sent = send_profile_policy(POLICY_ALLOW_OUT);
    // The clear before this step has deleted the kill switch already: these deletes
    // usually find nothing, and their results decide nothing.
    forget_names(delete_each({std::string(KILLSWITCH_OUT_RULE), std::string(KILLSWITCH_IN_RULE)}));
    // The sweep forgets what it removed.
    start_sweep();
    return sent;
}

// --- worker threads --------------------------------------------------------------------------

void FirewallManager::start_sweep() {
    std::thread previous;
    {
        std::lock_guard lock(workers_mutex_);
        // Only reached after wait_for_sweep: an earlier sweep has finished already.
        previous = std::move(sweep_thread_);
        sweep_running_ = true;
        try {
            sweep_thread_ = std::thread([this] {
                (void)clear_pelmor_rules(true);
                std::lock_guard done_lock(workers_mutex_);
                sweep_running_ = false;
                workers_changed_.notify_all();
            });
        } catch (...) {
            sweep_running_ = false;
            if (previous.joinable()) previous.join();
            throw;
        }
    }
    if (previous.joinable()) previous.join();
}

void FirewallManager::wait_for_sweep() {
    if (options_.on_sweep_wait) {
        bool running = false;
        {
            std::lock_guard lock(workers_mutex_);
            running = sweep_running_;
        }
        if (running) options_.on_sweep_wait();
    }
    std::unique_lock lock(workers_mutex_);
    workers_changed_.wait(lock, [this] { return !sweep_running_; });
}

void FirewallManager::reap_finished_workers() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(workers_mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                finished.push_back(std::move(it->thread));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& thread : finished) thread.join();
}

void FirewallManager::wait_for_workers() {
    for (;;) {
        std::vector<Worker> workers;
        std::thread sweep;
        {
            std::unique_lock lock(workers_mutex_);
            workers.swap(workers_);
            if (workers.empty()) {
                workers_changed_.wait(lock, [this] { return !sweep_running_; });
                sweep = std::move(sweep_thread_);
            }
        }
        for (auto& worker : workers) worker.thread.join();
        if (sweep.joinable()) sweep.join();
        if (workers.empty()) return;
    }
}

}  // namespace varto
