/*
 * Turns the facts about one inspected process into text: window title and header, report lines,
 * and the display of a Defender scan. File metadata becomes SignatureFacts first, and
 * inspection_report combines those with the subject and the class of its path. scan_display works
 * separately, producing lines to append to a report and a coloured status. The functions keep no
 * state and only build values from their arguments.
 */
#include "ui/model/program_report.h"

#include "platform/text.h"
#include "ui/model/text_cut.h"

namespace varto::ui {
namespace {

constexpr std::string_view BULLET = "  \u2022 ";
constexpr std::string_view NO_PATH = "Kernel / Protected / Not Accessible";

}  // namespace

std::string inspection_title(const InspectionSubject& subject) {
    return std::string(INSPECTION_TITLE_PREFIX) + subject.process_name;
}

std::string inspection_header(const InspectionSubject& subject) {
    return std::string(INSPECTION_HEADER_PREFIX) + subject.process_name;
}

bool offers_rule_buttons(const InspectionSubject& subject) { return subject.path.has_value(); }

SignatureFacts signature_facts(const FileMetadata& metadata) {
    SignatureFacts facts;
    facts.valid = metadata.signature_valid;
    // A valid signature wins whatever the publisher text says. Otherwise only the exact unsigned
    // marker gives "NotSigned"; an invalid signature with a named publisher gives "Unknown", and
    // that name is still shown as the signer.
    if (metadata.signature_valid)
        facts.status = "Valid";
    else if (metadata.publisher == PUBLISHER_UNSIGNED)
        facts.status = "NotSigned";
    else
        facts.status = "Unknown";
    // "Unknown" and the read-error text say that no signer could be learnt.
    const bool signer_known = !metadata.publisher.empty() && metadata.publisher != PUBLISHER_UNKNOWN &&
                              metadata.publisher != PUBLISHER_READ_ERROR;
    facts.signer = signer_known ? metadata.publisher : "None";
    facts.sha256 = metadata.sha256.empty() ? "N/A" : metadata.sha256;
    return facts;
}

LocationClass location_class(std::string_view path) {
    // The fragments below are lower case, so the path must be lowered before the search.
    const std::string lower = ascii_lower(path);
    const auto has = [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; };
    // "\program files" has no closing backslash, so it also matches "C:\Program Files (x86)\...".
    // This test comes first and decides when a path matches both groups.
    if (has("\\windows\\system32\\") || has("\\program files")) return LocationClass::Trusted;
    if (has("\\appdata\\local\\temp") || has("\\downloads\\")) return LocationClass::TempOrDownloads;
    return LocationClass::User;
}

// Each text is a whole literal, bullet included, because the returned view must outlive the call;
// a string joined here would be gone by then.
std::string_view location_line(LocationClass location) {
    switch (location) {
        case LocationClass::Trusted:
            return "  \u2022 Location: Standard System / Program Directory (Trusted)";
        case LocationClass::TempOrDownloads:
            return "  \u2022 Location: WARNING - Execution from Temp / Downloads directory!";
        case LocationClass::User:
            break;
    }
    return "  \u2022 Location: User directory";
}

std::vector<std::string> inspection_report(const InspectionSubject& subject,
                                           const std::optional<SignatureFacts>& signature) {
    std::vector<std::string> lines;
    lines.push_back("Inspecting Process: " + subject.process_name + " (PID: " + subject.pid_cell + ")");
    lines.push_back("Binary Path: " + (subject.path ? *subject.path : std::string(NO_PATH)));
    lines.emplace_back();
    // The details need both a path and signature facts. Lacking either, the report ends after this
    // notice, with no hash or location lines.
    if (!subject.path || !signature) {
        lines.emplace_back("[!] Binary file not directly accessible for offline hash analysis.");
        return lines;
    }
    const std::string bullet(BULLET);
    lines.emplace_back("[*] Analyzing Authenticode Digital Signature...");
    lines.push_back(bullet + "Digital Signature : " + signature->status + " (Valid: " +
                    (signature->valid ? "True" : "False") + ")");
    lines.push_back(bullet + "Signer / Publisher: " + signature->signer);
    // signature_facts does not fill in the issuer, so this line depends on the caller having
    // supplied one.
    if (signature->issuer) lines.push_back(bullet + "Certificate Authority: " + *signature->issuer);
    lines.push_back(bullet + "SHA-256 Hash      : " + signature->sha256);
    lines.emplace_back();
    lines.emplace_back("[*] Security Location Check:");
    lines.emplace_back(location_line(location_class(*subject.path)));
    return lines;
}

ScanDisplay scan_display(const DefenderScanResult& result) {
    ScanDisplay display;
    std::string summary;
    if (result.scanned) {
        display.state = result.threat_found ? ScanState::ThreatDetected : ScanState::Clean;
        // Tests whether a code is present, not its value, so zero is shown too: a scan without a
        // threat and with code 0 gives "No threats found (exit code 0)".
        const std::string code = result.returncode ? " (exit code " + std::to_string(*result.returncode) + ")" : "";
        summary = (result.threat_found ? "Threat detected" : "No threats found") + code;
    } else {
        display.state = ScanState::Other;
        // A missing or empty message becomes "Unknown", so neither the status line nor the
        // appended text ends in a bare colon.
        summary = result.message && !result.message->empty() ? *result.message : "Unknown";
    }
    // The leading empty string leaves a blank line between the existing report and the scan
    // result.
    display.appended = {"", "[Windows Defender Scan Result]", "Status: " + summary};
    if (result.output && !result.output->empty()) {
        display.appended.emplace_back("Output:");
        // Only the start of the output is shown, limited by SCAN_OUTPUT_SHOWN and cut by a UTF-8
        // helper, since a plain byte cut could split a character.
        display.appended.emplace_back(utf8_prefix(*result.output, SCAN_OUTPUT_SHOWN));
    }
    switch (display.state) {
        case ScanState::Clean:
            display.status = "Defender Status: No Threats Found (Clean)";
            display.status_color = SCAN_CLEAN_FG;
            break;
        case ScanState::ThreatDetected:
            display.status = "Defender Status: THREAT DETECTED!";
            display.status_color = SCAN_THREAT_FG;
            break;
        case ScanState::Other:
            // Reuses the summary, so the status and the appended "Status:" line give the same
            // reason when no scan took place.
            display.status = "Defender Status: " + summary;
            display.status_color = SCAN_OTHER_FG;
            break;
    }
    return display;
}

}  // namespace varto::ui
