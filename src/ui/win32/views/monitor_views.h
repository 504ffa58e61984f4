// The monitor's four views (live traffic, alerts, overview, privacy), the inspection
// dialog and the window's end of the monitor's reports. The main window registers the
// renderers and the monitor's receivers through `install` and otherwise knows nothing
// of them. The core is reached only through the AppServices hooks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/app_services.h"
#include "ui/model/monitor_actions.h"
#include "ui/model/monitor_feed.h"
#include "ui/model/worker_threads.h"
#include "ui/win32/shell/view_host.h"
#include "ui/win32/dialogs/program_report_dialog.h"
#include "ui/win32/views/alerts_view.h"
#include "ui/win32/views/live_traffic_view.h"
#include "ui/win32/views/overview_view.h"
#include "ui/win32/views/privacy_view.h"

namespace varto::ui {


class MonitorViews {
public:
    MonitorViews(ViewHost& app, const AppServices& services);
    // Points the monitor's reports away from this object.
    ~MonitorViews();
    MonitorViews(const MonitorViews&) = delete;
    MonitorViews& operator=(const MonitorViews&) = delete;

    // Registers the four renderers with the window and this object's receivers with
    // the monitor.
    void install();

    void _render_firewall_view(ContentArea& area);
    void _render_alerts_view(ContentArea& area);
    void _render_overview_view(ContentArea& area);
    void _render_privacy_view(ContentArea& area);

    void _allow_selected_app();
    void _block_selected_app();
    void _inspect_selected_app();
    // The inspection dialog for a program named elsewhere (the pending decisions).
    void inspect(InspectionSubject subject);
    void _sever_selected_socket();

    // The monitor's receivers (poll thread); each only posts to the window thread.
    void _on_traffic_update(const std::vector<ConnectionRecord>& connections);
    void _on_threat_alert(const ThreatReport& threat, const ConnectionRecord& conn);
    // A change another program made to the firewall, put on top of the alerts view
    // when it is shown (it is in the recorded threats either way). Window thread.
    void show_firewall_change(const std::string& line);

    const LiveTrafficView& live_view() const { return live_view_; }
    const AlertsView& alerts_view() const { return alerts_view_; }
    // The open inspection dialog, if any (for drivers and tests).
    InspectionDialog* inspection() const { return inspection_ && inspection_->is_open() ? inspection_.get() : nullptr; }

private:
    ActionUi action_ui(HWND owner);
    // The services with each rule change run while `owner` stays alive but busy.
    AppServices busy_rule_services(HWND owner) const;
    OverviewState overview_state(std::optional<bool> service_running) const;
    // The overview's rows as they stand now, the firewall-as-set row among them.
    std::vector<OverviewRow> overview_rows_now(std::optional<bool> service_running) const;
    void show_alert(const ThreatReport& threat, const ConnectionRecord& conn);

    ViewHost& app_;
    const AppServices& services_;
    LiveTrafficView live_view_;
    AlertsView alerts_view_;
    OverviewView overview_view_;
    PrivacyView privacy_view_;
    std::unique_ptr<InspectionDialog> inspection_;
    MonitorFeed feed_;
    // Which drawing of the overview a service check answers.
    unsigned overview_drawings_ = 0;
    // Work posted to the window thread runs only while this object lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so it goes first: its end waits for the service checks and Defender scans
    // still running.
    WorkerThreads workers_;
};

}  // namespace varto::ui
