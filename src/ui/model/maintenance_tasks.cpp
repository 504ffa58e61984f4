#include "ui/model/maintenance_tasks.h"

#include "ui/model/shell_model.h"

namespace varto::ui {
namespace {

void show(const MaintenanceUi& ui, MessageKind kind, std::string_view text) {
    if (ui.show_message) ui.show_message(kind, std::string(text));
}

}  // namespace

MaintenanceMessage startup_message(bool wanted, bool read_back) {
    const std::string_view state = read_back ? STARTUP_ENABLED : STARTUP_DISABLED;
    if (wanted == read_back) return {MessageKind::Info, std::string(state)};
    return {MessageKind::Warning, std::string(STARTUP_NOT_CHANGED) + "\n" + std::string(state)};
}

void reset_firewall(const MaintenanceServices& services, const MaintenanceUi& ui) {
    if (!gate_allows(ui.gate, std::string(RESET_REASON))) return;
    if (!ui.ask_yes_no || !ui.ask_yes_no(RESET_QUESTION)) return;
    // Neither the stored mode nor the decisions change, and the mode is not applied
    // again: the user asked for Windows' own defaults.
    bool restored = false;
    const auto reset = [&] { restored = services.reset_to_windows_default && services.reset_to_windows_default(); };
    if (ui.run_slow)
        ui.run_slow(reset);
    else
        reset();
    if (restored) {
        if (ui.mode_left_by_reset) ui.mode_left_by_reset();
        show(ui, MessageKind::Info, RESET_DONE);
    } else {
        show(ui, MessageKind::Error, RESET_FAILED);
    }
}

void purge_logs(const MaintenanceServices& services, const MaintenanceUi& ui) {
    if (!gate_allows(ui.gate, std::string(PURGE_REASON))) return;
    // Only what is held in memory goes; the sealed threat log and the crash log stay.
    if (services.purge_local_logs) services.purge_local_logs();
    if (ui.clear_alerts_view) ui.clear_alerts_view();
    show(ui, MessageKind::Info, PURGE_DONE);
}

void toggle_startup(const MaintenanceServices& services, const MaintenanceUi& ui) {
    if (!gate_allows(ui.gate, std::string(STARTUP_REASON))) return;
    const bool was_enabled = services.is_startup_enabled && services.is_startup_enabled();
    if (services.set_startup) (void)services.set_startup(!was_enabled);
    // The registry is asked again rather than trusted: the box says what is now true.
    const bool now_enabled = services.is_startup_enabled ? services.is_startup_enabled() : was_enabled;
    const MaintenanceMessage message = startup_message(!was_enabled, now_enabled);
    show(ui, message.kind, message.text);
}

}  // namespace varto::ui
