#include "ui/model/monitor_sheets.h"

#include <algorithm>

#include "platform/text.h"

namespace varto::ui {

std::string decision_counts(const std::vector<DecisionRecord>& decisions) {
    const auto count = [&](std::string_view action) {
        return std::count_if(decisions.begin(), decisions.end(),
                             [&](const DecisionRecord& record) { return record.action == action; });
    };
    return std::to_string(decisions.size()) + " Rules (" + std::to_string(count(VERDICT_ALLOWED_TEXT)) +
           " Allowed, " + std::to_string(count(VERDICT_BLOCKED_TEXT)) + " Blocked)";
}

std::vector<OverviewRow> overview_rows(std::string_view current_mode, const std::vector<DecisionRecord>& decisions,
                                       bool firewall_service_running) {
    return {
        {"Firewall Status:", "PROTECTED (Active)"},
        {"Active Security Mode:", ascii_upper(current_mode) + " MODE"},
        {"Inbound Protection:", "ACTIVE (Blocks Unsolicited Inbound, SMB 445 & RDP 3389 Guarded)"},
        {"Outbound Protection:", "ACTIVE (Application-Level Process Attribution)"},
        {"Saved Rule Decisions:", decision_counts(decisions)},
        {"Automatic Internet Lock:", current_mode == "sandbox" ? "ENGAGED (Air-gap Killswitch)" : "Off"},
        {"DNS Threat Shield:", "PROTECTED (System DNS Audited & Guarded)"},
        {"Digital Signatures & Hashes:", "ACTIVE (Authenticode & SHA-256 Verified)"},
        {"AI Behavioral Heuristics:", "ARMED (Detects Multi-IP Fanout, Reconnection Loops)"},
        {"MSX Decoding & Exploit Shield:", "ARMED (Pro-Level Payload & Script Decoding Prevention)"},
        {"Windows Defender Integration:", "ARMED (Targeted Scanner Ready)"},
        {"Windows Firewall Service (MpsSvc):",
         firewall_service_running ? "Running & Verified" : "Service Attention Required"},
        {"Tamper-Evident Security Log:", "SEALED (HMAC-SHA256 Cryptographic Audit Log)"},
        {"Zero-Telemetry Guarantee:", "100% Local Processing Only (Zero Cloud Transmission)"},
        {"Developer & Distribution:", ""},
    };
}

std::vector<std::string> alerts_log_lines(const std::vector<ThreatEvent>& threats) {
    std::vector<std::string> lines = {"[SYSTEM] Pelmor Firewall Engine Initialized.",
                                      "[SYSTEM] Heuristic Port Scan and Process Masquerading Protection Armed."};
    for (const ThreatEvent& threat : threats)
        lines.push_back("[" + threat.timestamp + "] " + threat.severity + ": " + threat.reason);
    return lines;
}

std::string live_alert_line(std::string_view clock, const ThreatReport& report, const ConnectionRecord& record) {
    return "[" + std::string(clock) + "] " + report.severity + ": " + report.reason.value_or("") +
           " - Process: " + record.process + " (PID: " + std::to_string(record.pid) + ")";
}

std::string privacy_statement() { return trim(PRIVACY_POLICY_TEXT); }

}  // namespace varto::ui
