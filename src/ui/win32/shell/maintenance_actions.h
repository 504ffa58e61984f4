// The maintenance Quick Tasks ("Reset Firewall Rules", "Clear Local Logs", "Toggle
// Windows Startup") and the update flow: the background check after start, the header
// badge, the manual check and the update dialog. The main window attaches it through
// `install` and otherwise knows nothing of it; the core is reached only through the
// MaintenanceServices hooks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/model/defender_scan_task.h"
#include "ui/model/maintenance_services.h"
#include "ui/model/maintenance_tasks.h"
#include "ui/model/update_flow.h"
#include "ui/model/worker_threads.h"
#include "ui/win32/dialogs/update_check_window.h"
#include "ui/win32/dialogs/update_dialog.h"
#include "ui/win32/kit/controls.h"

namespace varto::ui {

class PelmorFirewallApp;

class MaintenanceActions {
public:
    MaintenanceActions(PelmorFirewallApp& app, const MaintenanceServices& services);
    ~MaintenanceActions();
    MaintenanceActions(const MaintenanceActions&) = delete;
    MaintenanceActions& operator=(const MaintenanceActions&) = delete;

    // Registers the Quick Tasks and schedules the background check.
    void install();

    void _reset_firewall();
    void _purge_logs();
    void _toggle_startup();
    void _check_updates_background();
    void _manual_check_updates();
    void _on_update_found(const std::optional<UpdateInfo>& info, bool silent);
    void _prompt_update_dialog(const UpdateInfo& info);

    // The open update dialog, if any (for drivers and tests).
    UpdateDialog* update_dialog() const { return dialog_ && dialog_->is_open() ? dialog_.get() : nullptr; }

private:
    MaintenanceUi maintenance_ui();
    void place_badge(int right, int height);

    PelmorFirewallApp& app_;
    const MaintenanceServices& services_;
    // Answers of checks still running go nowhere once this object is gone.
    OpenWindowToken alive_;
    UpdateBadgeRule badge_rule_;
    FlatButton btn_update_badge;
    std::unique_ptr<UpdateCheckWindow> checking_;
    std::unique_ptr<UpdateDialog> dialog_;
    // Last, so it goes first: its end cancels the download and waits for it and the checks.
    WorkerThreads workers_;
};

}  // namespace varto::ui
