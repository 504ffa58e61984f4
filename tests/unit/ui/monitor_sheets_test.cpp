/*
 * Checks the texts of the monitor's sheets, which are built by functions that take state and
 * return strings: the overview rows, the alerts log, a live alert line and the privacy statement.
 * The overview takes a mode, a flag telling whether the firewall took that mode, the service's
 * state if known, and the saved decisions. Expected strings are written out in full, so a change
 * of wording or row order in the model has to be repeated here. Apart from the order test,
 * overview rows are looked up by label, so those checks do not depend on position.
 */
#include "ui/model/monitor_sheets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varto::ui {
namespace {

// The path is the same for each record, so the counts in the overview are per record and not per
// distinct path.
DecisionRecord decision(std::string action) {
    DecisionRecord record;
    record.path = "C:\\x.exe";
    record.action = std::move(action);
    return record;
}

ThreatEvent threat(std::string timestamp, std::string severity, std::string reason) {
    ThreatEvent event;
    event.timestamp = std::move(timestamp);
    event.severity = std::move(severity);
    event.reason = std::move(reason);
    return event;
}

// A label that is not found gives a marker text instead of an empty string, so a renamed row shows
// up by name in the failed comparison and cannot pass for a row whose value is empty.
std::string value_of(const std::vector<OverviewRow>& rows, const std::string& label) {
    for (const OverviewRow& row : rows)
        if (row.label == label) return row.value;
    return "<missing " + label + ">";
}

TEST(Overview, EveryRowInOrder) {
    const std::vector<OverviewRow> rows = overview_rows({"strict", true, true}, {});
    std::vector<std::string> labels;
    for (const OverviewRow& row : rows) labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Firewall Status:", "Active Security Mode:", "Inbound Protection:", "Outbound Protection:",
                          "Saved Rule Decisions:", "Automatic Internet Lock:", "DNS Threat Shield:",
                          "Digital Signatures & Hashes:", "AI Behavioral Heuristics:", "MSX Decoding & Exploit Shield:",
                          "Windows Defender Integration:", "Windows Firewall Service (MpsSvc):",
                          "Tamper-Evident Security Log:", "Zero-Telemetry Guarantee:", "Developer & Distribution:"}));
    // Positions can be used here because the label order was compared just above: 0 is the
    // firewall status and 2 the inbound protection. The last row has a label but an empty value.
    EXPECT_EQ(rows[0].value, "PROTECTED (Active)");
    EXPECT_EQ(rows[2].value, "ACTIVE (Blocks Unsolicited Inbound, SMB 445 & RDP 3389 Guarded)");
    EXPECT_EQ(rows.back().value, "");
}

TEST(Overview, ValuesFollowModeDecisionsAndService) {
    struct Case {
        std::string mode;
        std::vector<std::string> actions;
        std::optional<bool> service;
        std::string mode_line, counts, lock, service_line;
    };
    // In the first case three "ALLOWED" and one "BLOCKED" give "4 Rules (3 Allowed, 1 Blocked)".
    // Actions are matched with their letter case, so the lower-case "allowed" in the third case
    // raises the total to 2 but leaves the allowed count at 0. Of these modes, sandbox alone
    // engages the internet lock.
    const Case cases[] = {
        {"strict", {"ALLOWED", "ALLOWED", "BLOCKED", "ALLOWED"}, true, "STRICT MODE", "4 Rules (3 Allowed, 1 Blocked)",
         "Off", "Running & Verified"},
        {"sandbox", {}, false, "SANDBOX MODE", "0 Rules (0 Allowed, 0 Blocked)", "ENGAGED (Air-gap Killswitch)",
         "Service Attention Required"},
        // A record with another action counts among the rules only.
        {"allow_all", {"BLOCKED", "allowed"}, true, "ALLOW_ALL MODE", "2 Rules (0 Allowed, 1 Blocked)", "Off",
         "Running & Verified"},
        // Drawn before the service's state is known; the row is filled in when it is.
        {"windows", {}, std::nullopt, "WINDOWS MODE", "0 Rules (0 Allowed, 0 Blocked)", "Off", "Checking\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<DecisionRecord> decisions;
        for (const std::string& action : c.actions) decisions.push_back(decision(action));
        // The mode counts as applied in each of these cases; what happens when it was not is
        // covered by the next test.
        const std::vector<OverviewRow> rows = overview_rows({c.mode, true, c.service}, decisions);
        EXPECT_EQ(value_of(rows, "Active Security Mode:"), c.mode_line);
        EXPECT_EQ(value_of(rows, "Saved Rule Decisions:"), c.counts);
        EXPECT_EQ(value_of(rows, "Automatic Internet Lock:"), c.lock);
        EXPECT_EQ(value_of(rows, "Windows Firewall Service (MpsSvc):"), c.service_line);
    }
}

// The protection lines say what the firewall does: nothing is claimed for a mode that
// lets everything out, or one the firewall never took.
TEST(Overview, ProtectionLinesFollowWhatTheFirewallDoes) {
    struct Case {
        std::string name;
        OverviewState state;
        std::string status, inbound, outbound;
    };
    const std::string active_in = "ACTIVE (Blocks Unsolicited Inbound, SMB 445 & RDP 3389 Guarded)";
    const std::string active_out = "ACTIVE (Application-Level Process Attribution)";
    const std::string not_enforced = "NOT ENFORCED (the chosen mode did not reach the firewall)";
    // The applied flag outranks the mode: when it is false, strict, allow_all and sandbox all give
    // the same three lines. When it is true, allow_all changes the status and the outbound line,
    // while inbound protection stays active as in strict.
    const Case cases[] = {
        {"strict, applied", {"strict", true, true}, "PROTECTED (Active)", active_in, active_out},
        {"allow_all, applied", {"allow_all", true, true}, "PASS-THROUGH (Allow All: outbound traffic is not filtered)",
         active_in, "OFF (Allow All Mode)"},
        {"strict, not applied", {"strict", false, true}, not_enforced, "NOT ENFORCED", "NOT ENFORCED"},
        {"allow_all, not applied", {"allow_all", false, true}, not_enforced, "NOT ENFORCED", "NOT ENFORCED"},
        {"sandbox, not applied", {"sandbox", false, true}, not_enforced, "NOT ENFORCED", "NOT ENFORCED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OverviewRow> rows = overview_rows(c.state, {});
        EXPECT_EQ(value_of(rows, "Firewall Status:"), c.status);
        EXPECT_EQ(value_of(rows, "Inbound Protection:"), c.inbound);
        EXPECT_EQ(value_of(rows, "Outbound Protection:"), c.outbound);
    }
}

TEST(AlertsLog, SystemLinesThenRecordedThreatsNewestFirst) {
    // The list is handed over newest first and must come out in that order, behind the two system
    // lines.
    const std::vector<ThreatEvent> threats = {
        threat("2026-12-15 10:00:02", "CRITICAL", "Process Masquerading: Fake"),
        threat("2026-12-15 10:00:01", "HIGH", "Multi-IP Fanout"),
    };
    EXPECT_EQ(alerts_log_lines(threats),
              (std::vector<std::string>{"[SYSTEM] Pelmor Firewall Engine Initialized.",
                                        "[SYSTEM] Heuristic Port Scan and Process Masquerading Protection Armed.",
                                        "[2026-12-15 10:00:02] CRITICAL: Process Masquerading: Fake",
                                        "[2026-12-15 10:00:01] HIGH: Multi-IP Fanout"}));
    // With no recorded threats the two system lines are still there.
    EXPECT_EQ(alerts_log_lines({}).size(), 2u);
}

TEST(AlertsLog, LiveAlertLine) {
    ThreatReport report;
    report.is_threat = true;
    report.severity = "CRITICAL";
    report.reason = "Unsolicited Inbound Probe on 445 (Windows File Sharing (SMB / EternalBlue Target))";
    ConnectionRecord record;
    record.process = "svc.exe";
    record.pid = 812;
    // The time is passed in as text, so the whole line can be compared without depending on a
    // clock.
    EXPECT_EQ(live_alert_line("09:08:07", report, record),
              "[09:08:07] CRITICAL: Unsolicited Inbound Probe on 445 (Windows File Sharing (SMB / EternalBlue "
              "Target)) - Process: svc.exe (PID: 812)");
    report.reason.reset();  // a report without a reason still gives a line
    // The missing reason becomes an empty string between ": " and " - ", which is why two spaces
    // follow the colon.
    EXPECT_EQ(live_alert_line("09:08:07", report, record), "[09:08:07] CRITICAL:  - Process: svc.exe (PID: 812)");
}

TEST(PrivacyView, StatementTrimmedAtBothEnds) {
    const std::string text = privacy_statement();
    // rfind with position 0 can match at the very start alone, so this is a prefix check that also
    // proves no leading blank lines are left.
    EXPECT_EQ(text.rfind("# VARTO FIREWALL - PRIVACY NOTES & DATA COLLECTION POLICY", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    // The statement must be one unbroken piece of the policy text: trimming may cut at the ends
    // but change nothing inside.
    EXPECT_NE(std::string(PRIVACY_POLICY_TEXT).find(text), std::string::npos);
}

}  // namespace
}  // namespace varto::ui
