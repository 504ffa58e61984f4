// The core actions the dashboard shell triggers, handed in by the program's entry as
// plain functions so the shell depends on no core class but the configuration store.
// Every hook may be left empty: an empty hook is skipped.
#pragma once

#include <functional>
#include <string>

namespace varto::ui {

struct AppServices {
    // TrafficMonitor::stop(): ends the poll loop, waiting at most a second.
    std::function<void()> stop_monitor;
    // FirewallManager::emergency_cleanup(): back to Windows' default profile policy.
    std::function<void()> emergency_cleanup;
    // FirewallManager::apply_mode(mode, async): enforcement runs on its worker thread.
    std::function<void(const std::string& mode)> apply_mode;
    // The dashboard password gate: true when the lock is off or the right PIN was
    // entered. Empty means no lock exists yet, so every action is allowed.
    std::function<bool(const std::string& reason)> require_app_password;
};

}  // namespace varto::ui
