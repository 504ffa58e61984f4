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
    // Closes both kinds of connection prompt, dropping their queued requests unanswered
    // (a mode that never prompts was chosen). Empty while the prompts are not part of
    // the program.
    std::function<void()> close_prompts;
    // Replaces the window's own PIN gate (tests drive the gate's answers with it).
    // Empty: the window asks for the PIN itself while the lock is on.
    std::function<bool(const std::string& reason)> require_app_password;
    // Shows `text` as the tray icon's tooltip (TrayManager::set_tooltip); called on the
    // window thread when what the firewall did with the chosen mode changes.
    std::function<void(const std::string& text)> show_tray_tooltip;
};

}  // namespace varto::ui
