/*
 * Hands the monitor's reports from the poll thread to the window thread as tasks that own copies
 * of what they need.
 */
#include "ui/model/monitor_feed.h"

#include "ui/model/shell_model.h"

namespace varto::ui {

void MonitorFeed::on_traffic_update(const std::vector<ConnectionRecord>& records) {
    if (!live_table_created_ || !hooks_.post || !hooks_.active_nav) return;
    if (hooks_.active_nav() != VIEW_FIREWALL) return;
    // `mutable` lets the task move its rows into the hook instead of copying them.
    hooks_.post([refresh = hooks_.refresh_live_table, rows = live_rows(records)]() mutable {
        if (refresh) refresh(std::move(rows));
    });
}

void MonitorFeed::on_threat_alert(const ThreatReport& report, const ConnectionRecord& record) {
    if (!hooks_.post) return;
    hooks_.post([show = hooks_.show_alert, report, record] {
        if (show) show(report, record);
    });
}

}  // namespace varto::ui
