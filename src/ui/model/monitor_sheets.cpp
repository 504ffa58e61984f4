/*
 * Builds the text shown on the monitor's sheets from data handed in, keeping no state. The
 * overview combines the chosen mode, whether it is enforced, the service check and the saved
 * decisions with constant lines. Stored threats and live alerts share the same line opening, so
 * both read alike in one log. The CSV export works from text already shown rather than from threat
 * records.
 */
#include "ui/model/monitor_sheets.h"

#include "core/export/csv_writer.h"

#include <algorithm>

#include "platform/text.h"

namespace varto::ui {

std::string decision_counts(const std::vector<DecisionRecord>& decisions) {
    // Matches the action text exactly. A record with another action counts in the total only:
    // three allowed, one blocked and one other give "5 Rules (3 Allowed, 1 Blocked)".
    const auto count = [&](std::string_view action) {
        return std::count_if(decisions.begin(), decisions.end(),
                             [&](const DecisionRecord& record) { return record.action == action; });
    };
    return std::to_string(decisions.size()) + " Rules (" + std::to_string(count(VERDICT_ALLOWED_TEXT)) +
           " Allowed, " + std::to_string(count(VERDICT_BLOCKED_TEXT)) + " Blocked)";
}

std::vector<OverviewRow> overview_rows(const OverviewState& state, const std::vector<DecisionRecord>& decisions) {
    const std::string& mode = state.current_mode;
    const bool pass_through = mode == "allow_all";
    std::string status = "PROTECTED (Active)";
    std::string inbound = "ACTIVE (Blocks Unsolicited Inbound, SMB 445 & RDP 3389 Guarded)";
    std::string outbound = "ACTIVE (Application-Level Process Attribution)";
    // Tested before pass-through, because a mode that did not reach the firewall says nothing
    // about what is filtered, `allow_all` included.
    if (!state.mode_enforced) {
        status = "NOT ENFORCED (the chosen mode did not reach the firewall)";
        inbound = outbound = "NOT ENFORCED";
    } else if (pass_through) {
        // Windows' inbound default stays; every outbound connection passes.
        status = "PASS-THROUGH (Allow All: outbound traffic is not filtered)";
        outbound = "OFF (Allow All Mode)";
    }
    std::string service(SERVICE_CHECKING_TEXT);
    // Three states: unset keeps the checking text, and only a finished check picks one of the
    // other two. An unset value must not be read as false.
    if (state.firewall_service_running)
        service = *state.firewall_service_running ? "Running & Verified" : "Service Attention Required";
    // The status, mode, inbound, outbound, decisions, lock and service rows follow the arguments;
    // the others are constant text. The order here is the order of the returned rows.
    return {
        {"Firewall Status:", status},
        {"Active Security Mode:", ascii_upper(mode) + " MODE"},
        {"Inbound Protection:", inbound},
        {"Outbound Protection:", outbound},
        {"Saved Rule Decisions:", decision_counts(decisions)},
        {"Automatic Internet Lock:", mode == "sandbox" ? "ENGAGED (Air-gap Killswitch)" : "Off"},
        {"DNS Threat Shield:", "PROTECTED (System DNS Audited & Guarded)"},
        {"Digital Signatures & Hashes:", "ACTIVE (Authenticode & SHA-256 Verified)"},
        {"AI Behavioral Heuristics:", "ARMED (Detects Multi-IP Fanout, Reconnection Loops)"},
        {"MSX Decoding & Exploit Shield:", "ARMED (Pro-Level Payload & Script Decoding Prevention)"},
        {"Windows Defender Integration:", "ARMED (Targeted Scanner Ready)"},
        {"Windows Firewall Service (MpsSvc):", service},
        {"Tamper-Evident Security Log:", "SEALED (HMAC-SHA256 Cryptographic Audit Log)"},
        {"Zero-Telemetry Guarantee:", "100% Local Processing Only (Zero Cloud Transmission)"},
        {"Developer & Distribution:", ""},
    };
}

// The two system lines come first even without threats, so the log is never empty. Threats keep
// the order they are given in.
std::vector<std::string> alerts_log_lines(const std::vector<ThreatEvent>& threats) {
    std::vector<std::string> lines = {"[SYSTEM] Pelmor Firewall Engine Initialized.",
                                      "[SYSTEM] Heuristic Port Scan and Process Masquerading Protection Armed."};
    for (const ThreatEvent& threat : threats)
        lines.push_back("[" + threat.timestamp + "] " + threat.severity + ": " + threat.reason);
    return lines;
}

// The caller supplies the clock text. A report without a reason leaves that part empty, and the
// process details still follow.
std::string live_alert_line(std::string_view clock, const ThreatReport& report, const ConnectionRecord& record) {
    return "[" + std::string(clock) + "] " + report.severity + ": " + report.reason.value_or("") +
           " - Process: " + record.process + " (PID: " + std::to_string(record.pid) + ")";
}

std::string privacy_statement() { return trim(PRIVACY_POLICY_TEXT); }

std::string alerts_csv(std::string_view shown_text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    // Ends because the last line sets `start` to one past the size. For "a\r\n\nb" (size 5) the
    // slices are "a\r", an empty one and "b"; then `start` is 6, and the rows are "a" and "b".
    // Empty text gives one empty slice and no rows.
    while (start <= shown_text.size()) {
        std::size_t end = shown_text.find('\n', start);
        if (end == std::string_view::npos) end = shown_text.size();
        std::string_view line = shown_text.substr(start, end - start);
        // Stripped before the emptiness test, so a line holding only a carriage return is dropped
        // as blank.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) rows.push_back({std::string(line)});
        start = end + 1;
    }
    return csv::document({"Log Entry"}, rows);
}

}  // namespace varto::ui
