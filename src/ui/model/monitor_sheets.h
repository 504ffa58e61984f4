// The read-only sheets of the monitor views: the overview's label/value rows, the
// alerts log's lines (at drawing time and live), and the privacy statement as shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "core/defense/threat.h"
#include "core/monitor/connection_record.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

inline constexpr std::string_view LIVE_VIEW_TITLE = "Firewall - Live Traffic Monitor";
inline constexpr std::string_view ALERTS_VIEW_TITLE = "Alerts & Activity Log";
inline constexpr std::string_view OVERVIEW_VIEW_TITLE = "Security Overview";
inline constexpr std::string_view PRIVACY_VIEW_TITLE = "Privacy Notes & Data Collection Policy";

inline constexpr FontLook FONT_OVERVIEW_LABEL{"Tahoma", 9, true};
inline constexpr FontLook FONT_OVERVIEW_VALUE{"Tahoma", 9, false};
inline constexpr int OVERVIEW_LABEL_CHARS = 34;
inline constexpr Rgb OVERVIEW_VALUE_FG = 0x004080;
inline constexpr FontLook FONT_ALERTS_LOG{"Consolas", 9, false};
inline constexpr FontLook FONT_PRIVACY_TEXT{"Tahoma", 9, false};

struct OverviewRow {
    std::string label;
    std::string value;
    bool operator==(const OverviewRow&) const = default;
};

// "<n> Rules (<a> Allowed, <b> Blocked)"
std::string decision_counts(const std::vector<DecisionRecord>& decisions);
// Every row of the overview, top to bottom, for the state when it is drawn.
std::vector<OverviewRow> overview_rows(std::string_view current_mode, const std::vector<DecisionRecord>& decisions,
                                       bool firewall_service_running);

// The log as the alerts view starts: the two system lines, then one line per recorded
// threat in the order given (newest first).
std::vector<std::string> alerts_log_lines(const std::vector<ThreatEvent>& threats);
// The line a live alert puts at the top of the log, without its line break; `clock`
// is the local "%H:%M:%S" when it is inserted.
std::string live_alert_line(std::string_view clock, const ThreatReport& report, const ConnectionRecord& record);

// The privacy statement with the white space at both ends removed.
std::string privacy_statement();

}  // namespace varto::ui
