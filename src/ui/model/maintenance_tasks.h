// The three maintenance Quick Tasks: "Reset Firewall Rules", "Clear Local Logs" and
// "Toggle Windows Startup", each behind the password gate. The Win32 layer supplies the
// boxes; what is asked, called and said lives here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/model/maintenance_services.h"
#include "ui/model/pin_lock.h"

namespace varto::ui {

inline constexpr std::string_view RESET_REASON = "Reset Firewall Settings";
inline constexpr std::string_view RESET_QUESTION =
    "Restore Windows Firewall to standard defaults and remove Pelmor Firewall rules?";
inline constexpr std::string_view RESET_DONE = "Windows Firewall restored to defaults.";
inline constexpr std::string_view RESET_FAILED = "Windows Firewall could not be restored to defaults.";
// Why the badge no longer names the stored mode after a reset.
inline constexpr std::string_view MODE_LEFT_BY_RESET =
    "the firewall was reset to Windows defaults; choose a mode to apply it again";

inline constexpr std::string_view PURGE_REASON = "Clear Local Activity Logs";
inline constexpr std::string_view PURGE_DONE = "Local logs purged.";

inline constexpr std::string_view STARTUP_REASON = "Change Windows Startup Setting";
inline constexpr std::string_view STARTUP_ENABLED = "Windows Startup enabled.";
inline constexpr std::string_view STARTUP_DISABLED = "Windows Startup disabled.";
inline constexpr std::string_view STARTUP_NOT_CHANGED = "Windows Startup could not be changed.";

struct MaintenanceUi {
    // The password gate; empty means no lock.
    std::function<bool(const std::string& reason)> gate;
    // Runs a firewall batch while the window stays alive but busy; empty: runs it here.
    std::function<void(const std::function<void()>& step)> run_slow;
    // A yes/no box titled "Varto Firewall"; true on Yes.
    std::function<bool(std::string_view question)> ask_yes_no;
    // A box titled "Varto Firewall".
    std::function<void(MessageKind kind, const std::string& text)> show_message;
    // Empties the alerts view's text when that view is the one shown.
    std::function<void()> clear_alerts_view;
    // The firewall holds Windows' defaults now: nothing may claim that the stored mode
    // is in force until a mode is applied again.
    std::function<void()> mode_left_by_reset;
};

struct MaintenanceMessage {
    MessageKind kind;
    std::string text;
    bool operator==(const MaintenanceMessage&) const = default;
};

// What the start-up toggle says: the state read back after the change, and a warning
// when that is not the state asked for (the registry refused the change).
MaintenanceMessage startup_message(bool wanted, bool read_back);

void reset_firewall(const MaintenanceServices& services, const MaintenanceUi& ui);
void purge_logs(const MaintenanceServices& services, const MaintenanceUi& ui);
void toggle_startup(const MaintenanceServices& services, const MaintenanceUi& ui);

}  // namespace varto::ui
