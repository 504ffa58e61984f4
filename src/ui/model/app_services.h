// The core actions the dashboard shell triggers, handed in by the program's entry as
// plain functions so the shell depends on no core class but the configuration store.
// Every hook may be left empty: an empty hook is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/defense/file_reputation.h"
#include "core/defense/threat.h"
#include "core/monitor/connection_record.h"
#include "platform/notification_state.h"
#include "ui/model/maintenance_services.h"

namespace varto::ui {

struct AppServices {
    // TrafficMonitor::stop(): ends the poll loop, waiting at most a second.
    std::function<void()> stop_monitor;
    // FirewallManager::emergency_cleanup(): back to Windows' default profile policy.
    std::function<void()> emergency_cleanup;
    // FirewallManager::apply_mode(mode, async): enforcement runs on its worker thread.
    std::function<void(const std::string& mode)> apply_mode;
    // FirewallManager::apply_mode(mode, {}, {}, false): the application on the caller's
    // thread, in its turn after those already started; true when the firewall took it.
    std::function<bool(const std::string& mode)> apply_mode_and_wait;
    // FirewallManager::set_app_rule(path, allow, target_mode): replaces the program's
    // allow or block rule and records the decision under the mode's map (the current
    // mode's when `target_mode` is empty).
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_app_rule;
    // An answer of this run only: FirewallManager::set_app_rule(path, allow, target_mode,
    // DecisionKeeping::NotStored), then SessionDecisions::remember(path, allow).
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_session_rule;
    // FirewallManager::delete_app_rule(path): removes every firewall rule of the program.
    std::function<void(const std::string& path)> delete_app_rule;
    // FirewallManager::clear_pelmor_rules(false): the fixed rules and every recorded one
    // go; false when they could not be removed.
    std::function<bool()> clear_pelmor_rules;
    // TrafficMonitor::sever_app_by_path(path): cuts the program's TCP connections.
    std::function<void(const std::string& path)> sever_app_by_path;
    // Points the monitor's prompt requests at `callback`, which each request calls on a
    // thread of its own.
    std::function<void(std::function<void(const ConnectionRecord&)> callback)> install_prompt_request;
    // The shell's notification state: no prompt opens while it forbids interrupting the
    // user. Null: never taken for busy.
    NotificationState* notification_state = nullptr;
    // ProcessTable::list: the lower-cased image paths of the running programs.
    std::function<std::set<std::string>()> running_paths;
    // Replaces the window's own PIN gate (tests drive the gate's answers with it).
    // Empty: the window asks for the PIN itself while the lock is on.
    std::function<bool(const std::string& reason)> require_app_password;

    // --- the monitor views ---------------------------------------------------------------
    // TrafficMonitor::_get_process_info(pid): (name, path), the path empty when unreadable.
    std::function<std::pair<std::string, std::string>(std::uint32_t pid)> get_process_info;
    // TrafficMonitor::sever_tcp_connection(...): true when the connection was cut.
    std::function<bool(const std::string& local_ip, int local_port, const std::string& remote_ip, int remote_port)>
        sever_tcp_connection;
    // AdvancedTamperDefense::get_recent_threats(): newest first.
    std::function<std::vector<ThreatEvent>()> get_recent_threats;
    // AdvancedTamperDefense::verify_firewall_service_health(); blocks while it asks.
    std::function<bool()> verify_firewall_service_health;
    // FileReputationEngine::get_file_metadata(path) and scan_file_with_defender(path)
    // (the scan runs on a worker thread, up to 15 s).
    std::function<FileMetadata(const std::string& path)> get_file_metadata;
    std::function<DefenderScanResult(const std::string& path)> scan_file_with_defender;
    // Points the monitor's poll and threat reports at the window's receivers (they are
    // called on the poll thread and only post work to the window thread).
    using TrafficListener = std::function<void(const std::vector<ConnectionRecord>&)>;
    using ThreatListener = std::function<void(const ThreatReport&, const ConnectionRecord&)>;
    std::function<void(TrafficListener)> install_traffic_listener;
    std::function<void(ThreatListener)> install_threat_listener;
    // Shows `text` as the tray icon's tooltip (TrayManager::set_tooltip); called on the
    // window thread when what the firewall did with the chosen mode changes.
    std::function<void(const std::string& text)> show_tray_tooltip;
    // firewall_as_set_text(FirewallWatcher::status()): the overview's "Firewall as set".
    std::function<std::string()> firewall_as_set;

    // --- the site blocker (called on worker threads) ------------------------------------
    // UrlBlocker::apply_blocks(domains, keywords), remove_all_blocks() and flush_dns().
    std::function<bool(const std::vector<std::string>& domains, const std::vector<std::string>& keywords)>
        apply_blocks;
    std::function<bool()> remove_all_blocks;
    std::function<void()> flush_dns;
    // The maintenance Quick Tasks and the update flow.
    MaintenanceServices maintenance;
};

}  // namespace varto::ui
