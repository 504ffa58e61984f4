// The read-only sheets of the monitor views: the overview's label/value rows, the
// alerts log's lines (at drawing time and live), and the privacy statement as shown.
#pragma once

#include <optional>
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
// What the overview reports on.
struct OverviewState {
    std::string current_mode;
    // False while the firewall does not follow the mode (an application or a reset
    // the badge reports).
    bool mode_enforced = true;
    // Empty while the service's state is still being read.
    std::optional<bool> firewall_service_running;
};
inline constexpr std::string_view SERVICE_CHECKING_TEXT = "Checking\u2026";
// Every row of the overview, top to bottom, for the state when it is drawn: the
// protection lines claim only what the firewall does.
std::vector<OverviewRow> overview_rows(const OverviewState& state, const std::vector<DecisionRecord>& decisions);

// The log as the alerts view starts: the two system lines, then one line per recorded
// threat in the order given (newest first).
std::vector<std::string> alerts_log_lines(const std::vector<ThreatEvent>& threats);
// The log as shown (one entry a line, line breaks CR LF or LF) as a CSV file of one
// column "Log Entry"; blank lines are left out.
std::string alerts_csv(std::string_view shown_text);
// The line a live alert puts at the top of the log, without its line break; `clock`
// is the local "%H:%M:%S" when it is inserted.
std::string live_alert_line(std::string_view clock, const ThreatReport& report, const ConnectionRecord& record);

// The privacy statement with the white space at both ends removed.
std::string privacy_statement();

}  // namespace varto::ui
