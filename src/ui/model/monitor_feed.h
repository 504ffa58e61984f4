// The window's end of the monitor's reports. Both arrive on the poll thread; each
// only hands work to the window thread through `post`, and only when the view it
// concerns could use it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/defense/threat.h"
#include "core/monitor/connection_record.h"
#include "ui/model/live_table.h"

namespace varto::ui {

// Queues a task on the window thread; false when it could not.
using PostToUi = std::function<bool(std::function<void()>)>;

class MonitorFeed {
public:
    struct Hooks {
        PostToUi post;
        // The view shown now; safe from any thread.
        std::function<std::string()> active_nav;
        // On the window thread: replace the live table's rows (the first 80 records').
        std::function<void(std::vector<LiveRow>)> refresh_live_table;
        // On the window thread: one threat alert for the alerts log.
        std::function<void(const ThreatReport&, const ConnectionRecord&)> show_alert;
    };
    explicit MonitorFeed(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The live table was drawn at least once; until then polls schedule nothing.
    void live_table_created() { live_table_created_ = true; }

    // Poll thread. Nothing is scheduled while another view is shown.
    void on_traffic_update(const std::vector<ConnectionRecord>& records);
    // Poll thread. The window thread decides whether the alerts view is shown.
    void on_threat_alert(const ThreatReport& report, const ConnectionRecord& record);

private:
    Hooks hooks_;
    std::atomic<bool> live_table_created_{false};
};

}  // namespace varto::ui
