// What the inspection dialog of one listed program says: its title and header, the
// report lines (process, path, signature and hash, location check), whether it offers
// Allow App / Block App, and how a Defender scan's result is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/defense/file_reputation.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

inline constexpr std::string_view INSPECT_NO_SELECTION =
    "Please select a connection or application from the list to inspect.";
inline constexpr std::string_view INSPECTION_TITLE_PREFIX = "Security Inspection - ";
inline constexpr std::string_view INSPECTION_HEADER_PREFIX = "Executable Reputation & Signature: ";
inline constexpr std::string_view INSPECTION_READY = "Ready for on-demand scan.";
inline constexpr std::string_view INSPECTION_SCANNING = "Running Windows Defender (MpCmdRun.exe) scan...";
inline constexpr std::string_view SCAN_BUTTON_TEXT = "Run Defender Scan";
inline constexpr std::string_view ALLOW_APP_TEXT = "Allow App";
inline constexpr std::string_view BLOCK_APP_TEXT = "Block App";
inline constexpr std::string_view CLOSE_TEXT = "Close";
inline constexpr std::string_view SCAN_ERROR_TITLE = "Scan Error";
inline constexpr std::string_view SCAN_ERROR_TEXT = "Executable path is not accessible for file scanning.";
inline constexpr std::string_view CHANGE_PERMISSION_REASON = "Change Application Permission";

inline constexpr int INSPECTION_WIDTH = 540;
inline constexpr int INSPECTION_HEIGHT = 480;
inline constexpr int INSPECTION_HEADER_HEIGHT = 45;
inline constexpr FontLook FONT_INSPECTION_HEADER{"Tahoma", 10, true};
inline constexpr FontLook FONT_INSPECTION_REPORT{"Consolas", 9, false};
inline constexpr FontLook FONT_INSPECTION_STATUS{"Tahoma", 9, false, true};
inline constexpr FontLook FONT_SCAN_BUTTON{"Tahoma", 8, true};
inline constexpr FontLook FONT_DIALOG_BUTTON{"Tahoma", 8, false};
inline constexpr Rgb INSPECTION_HEADER_FG = 0xFFFFFF;
inline constexpr Rgb INSPECTION_REPORT_BG = 0xFAFAFA;
inline constexpr Rgb INSPECTION_STATUS_FG = 0x555555;
inline constexpr Rgb SCAN_BUTTON_FG = 0xFFFFFF;
inline constexpr Rgb SCAN_BUTTON_BG = 0x174984;
inline constexpr Rgb SCANNING_FG = 0xB8860B;
inline constexpr Rgb SCAN_CLEAN_FG = 0x008000;
inline constexpr Rgb SCAN_THREAT_FG = 0xCC0000;
inline constexpr Rgb SCAN_OTHER_FG = 0x004080;

// The program a row names: the Program cell, the PID cell as shown, and the executable
// path the process lookup gave for a non-zero process id (none without one).
struct InspectionSubject {
    std::string process_name;
    std::string pid_cell;
    std::optional<std::string> path;
};

std::string inspection_title(const InspectionSubject& subject);
std::string inspection_header(const InspectionSubject& subject);
// Allow App / Block App need a path, even one that cannot be read.
bool offers_rule_buttons(const InspectionSubject& subject);

// The five signature values the report shows, taken from the file's metadata record.
// The metadata knows no issuing authority, so that line is left out.
struct SignatureFacts {
    std::string status;  // "Valid", "NotSigned" or "Unknown"
    bool valid = false;
    std::string signer;  // "None" when unknown
    std::optional<std::string> issuer;
    std::string sha256;  // "N/A" when unknown
};
SignatureFacts signature_facts(const FileMetadata& metadata);

enum class LocationClass { Trusted, TempOrDownloads, User };
LocationClass location_class(std::string_view path);
std::string_view location_line(LocationClass location);

// The report, one entry per line (an empty entry is an empty line). `signature` is
// given when the path names an existing file.
std::vector<std::string> inspection_report(const InspectionSubject& subject,
                                           const std::optional<SignatureFacts>& signature);

enum class ScanState { Clean, ThreatDetected, Other };
inline constexpr std::size_t SCAN_OUTPUT_SHOWN = 300;

// What the dialog does with a finished scan: lines appended to the report (after an
// empty line) and the status line's text and colour.
struct ScanDisplay {
    ScanState state = ScanState::Other;
    std::vector<std::string> appended;
    std::string status;
    Rgb status_color = SCAN_OTHER_FG;
    bool operator==(const ScanDisplay&) const = default;
};
ScanDisplay scan_display(const DefenderScanResult& result);

}  // namespace varto::ui
