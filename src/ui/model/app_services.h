// The core actions the dashboard shell triggers, handed in by the program's entry as
// plain functions so the shell depends on no core class but the configuration store.
// Every hook may be left empty: an empty hook is skipped.
#pragma once

#include <functional>
#include <string>

#include "core/monitor/connection_record.h"

namespace varto::ui {

struct AppServices {
    // TrafficMonitor::stop(): ends the poll loop, waiting at most a second.
    std::function<void()> stop_monitor;
    // FirewallManager::emergency_cleanup(): back to Windows' default profile policy.
    std::function<void()> emergency_cleanup;
    // FirewallManager::apply_mode(mode, async): enforcement runs on its worker thread.
    std::function<void(const std::string& mode)> apply_mode;
    // FirewallManager::set_app_rule(path, allow, target_mode): replaces the program's
    // allow or block rule and records the decision under the mode's map.
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_app_rule;
    // TrafficMonitor::sever_app_by_path(path): cuts the program's TCP connections.
    std::function<void(const std::string& path)> sever_app_by_path;
    // Points the monitor's prompt requests at `callback`, which each request calls on a
    // thread of its own.
    std::function<void(std::function<void(const ConnectionRecord&)> callback)> install_prompt_request;
    // Replaces the window's own PIN gate (tests drive the gate's answers with it).
    // Empty: the window asks for the PIN itself while the lock is on.
    std::function<bool(const std::string& reason)> require_app_password;
};

}  // namespace varto::ui
