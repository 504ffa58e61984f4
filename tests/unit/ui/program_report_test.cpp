/*
 * Holds fixed the text and classification functions behind the program inspection view. File
 * metadata becomes signature facts through signature_facts(), and those facts together with a
 * subject become the report lines; a scanner result becomes lines, a short status and a number
 * through scan_display(). Expected values are compared as complete vectors or structs, so wording,
 * spacing and line order all count. Small builders make the input records, and the tables run one
 * check over many inputs.
 */
#include "ui/model/program_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varto::ui {
namespace {

// Sixty-four characters is the length of a SHA-256 digest in hexadecimal, so the value has a
// realistic shape while staying easy to spot in a failure message.
const std::string HASH(64, 'a');

// The record is marked as existing in each case, so the table below tells a failed read apart only
// by its publisher text and empty hash.
FileMetadata metadata(std::string publisher, std::string sha256, bool valid) {
    FileMetadata record;
    record.exists = true;
    record.publisher = std::move(publisher);
    record.sha256 = std::move(sha256);
    record.signature_valid = valid;
    return record;
}

// Leaves `message` untouched, so the status line of a finished scan has to be built from the
// threat flag and the exit code.
DefenderScanResult ran(bool threat, int code, std::string output) {
    DefenderScanResult result;
    result.scanned = true;
    result.threat_found = threat;
    result.returncode = code;
    result.output = std::move(output);
    return result;
}

// Sets nothing but the message; std::nullopt stands for a scan that ended without even a summary.
DefenderScanResult failed(std::optional<std::string> message) {
    DefenderScanResult result;
    result.message = std::move(message);
    return result;
}

TEST(InspectionReport, TitleHeaderAndRuleButtonsFollowTheSubject) {
    const InspectionSubject with_path{"app.exe", "4242", "C:\\Tools\\app.exe"};
    EXPECT_EQ(inspection_title(with_path), "Security Inspection - app.exe");
    EXPECT_EQ(inspection_header(with_path), "Executable Reputation & Signature: app.exe");
    EXPECT_TRUE(offers_rule_buttons(with_path));
    // Without a path there is nothing to offer rule buttons for, whatever the name and PID cell
    // hold.
    EXPECT_FALSE(offers_rule_buttons(InspectionSubject{"System", "x", std::nullopt}));
}

TEST(InspectionReport, LinesForAnExistingFile) {
    const InspectionSubject subject{"tool.exe", "4242", "C:\\Users\\me\\Downloads\\tool.exe"};
    // The fourth value is the issuer. Leaving it out must drop its line from the report, not print
    // an empty one.
    const SignatureFacts facts{"Valid", true, "Example Soft Ltd", std::nullopt, HASH};
    EXPECT_EQ(inspection_report(subject, facts),
              (std::vector<std::string>{
                  "Inspecting Process: tool.exe (PID: 4242)",
                  "Binary Path: C:\\Users\\me\\Downloads\\tool.exe",
                  "",
                  "[*] Analyzing Authenticode Digital Signature...",
                  "  \u2022 Digital Signature : Valid (Valid: True)",
                  "  \u2022 Signer / Publisher: Example Soft Ltd",
                  "  \u2022 SHA-256 Hash      : " + HASH,
                  "",
                  "[*] Security Location Check:",
                  "  \u2022 Location: WARNING - Execution from Temp / Downloads directory!",
              }));
    // An issuing authority, when known, comes between signer and hash.
    SignatureFacts with_issuer = facts;
    with_issuer.issuer = "Example CA";
    // Index 6 is where the hash line stands without an issuer: process, path, blank, heading,
    // signature and signer take 0 to 5. With an issuer the hash moves down to 7.
    EXPECT_EQ(inspection_report(subject, with_issuer)[6], "  \u2022 Certificate Authority: Example CA");
}

TEST(InspectionReport, LinesWithoutAReadableFile) {
    // These two lines take the place of the signature and location sections when there are no
    // facts. That holds even for gone.exe, which has a path that could have been classified.
    const std::vector<std::string> tail = {"", "[!] Binary file not directly accessible for offline hash analysis."};
    // No path at all (kernel, or a PID cell that is not a number) ...
    EXPECT_EQ(inspection_report({"System", "-", std::nullopt}, std::nullopt),
              (std::vector<std::string>{"Inspecting Process: System (PID: -)",
                                        "Binary Path: Kernel / Protected / Not Accessible", tail[0], tail[1]}));
    // ... or a path that names no file.
    EXPECT_EQ(inspection_report({"gone.exe", "77", "C:\\gone.exe"}, std::nullopt),
              (std::vector<std::string>{"Inspecting Process: gone.exe (PID: 77)", "Binary Path: C:\\gone.exe",
                                        tail[0], tail[1]}));
}

TEST(InspectionReport, LocationClassIgnoresLetterCase) {
    struct Case {
        std::string path;
        LocationClass expected;
    };
    // The words must match whole folders: "Downloads.exe" directly under the user's folder is a
    // plain user location, while "DOWNLOADS\x.exe" is not.
    const Case cases[] = {
        {"C:\\Windows\\System32\\svchost.exe", LocationClass::Trusted},
        {"c:\\WINDOWS\\SYSTEM32\\drivers\\x.exe", LocationClass::Trusted},
        {"C:\\Program Files (x86)\\App\\app.exe", LocationClass::Trusted},
        {"C:\\Users\\me\\AppData\\Local\\Temp\\x.exe", LocationClass::TempOrDownloads},
        {"C:\\Users\\me\\DOWNLOADS\\x.exe", LocationClass::TempOrDownloads},
        {"C:\\Users\\me\\Downloads.exe", LocationClass::User},
        {"C:\\Users\\me\\Desktop\\x.exe", LocationClass::User},
        // The trusted folders are looked for first.
        {"C:\\Program Files\\Downloads\\x.exe", LocationClass::Trusted},
    };
    // There is no SCOPED_TRACE here, so the streamed path is what identifies a failing row.
    for (const Case& c : cases) EXPECT_EQ(location_class(c.path), c.expected) << c.path;
    EXPECT_EQ(location_line(LocationClass::Trusted),
              "  \u2022 Location: Standard System / Program Directory (Trusted)");
    EXPECT_EQ(location_line(LocationClass::User), "  \u2022 Location: User directory");
}

TEST(InspectionReport, SignatureFactsFromTheMetadata) {
    struct Case {
        std::string name;
        FileMetadata metadata;
        std::string status;
        bool valid;
        std::string signer, sha256;
    };
    // A valid signature gives "Valid", the publisher text "Unsigned / Unknown" gives "NotSigned",
    // and the other rows give "Unknown". The publisher texts "Unknown" and "Error reading
    // metadata" are placeholders and turn into the signer "None", whereas a real name is kept even
    // when its signature is bad. An empty hash is shown as "N/A".
    const Case cases[] = {
        {"signed", metadata("Example Soft Ltd", HASH, true), "Valid", true, "Example Soft Ltd", HASH},
        {"unsigned", metadata("Unsigned / Unknown", HASH, false), "NotSigned", false, "Unsigned / Unknown", HASH},
        {"check failed", metadata("Unknown", HASH, false), "Unknown", false, "None", HASH},
        {"read failed", metadata("Error reading metadata", "", false), "Unknown", false, "None", "N/A"},
        {"signer with a bad signature", metadata("Someone", "", false), "Unknown", false, "Someone", "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureFacts facts = signature_facts(c.metadata);
        EXPECT_EQ(facts.status, c.status);
        EXPECT_EQ(facts.valid, c.valid);
        EXPECT_EQ(facts.signer, c.signer);
        EXPECT_EQ(facts.sha256, c.sha256);
        // The builder sets no issuer, so these facts must leave it unset in every row.
        EXPECT_EQ(facts.issuer, std::nullopt);
    }
}

TEST(InspectionReport, ScanResultDisplay) {
    // The accented letter is character 300 but takes two bytes in UTF-8, so the kept part is 301
    // bytes long. A cut at 300 bytes would split the letter; a cut by characters keeps it whole
    // and drops "tail".
    const std::string long_output = std::string(299, 'x') + "\u00e9" + "tail";
    struct Case {
        std::string name;
        DefenderScanResult result;
        ScanDisplay expected;
    };
    // The "Output:" heading appears only when there is output, as the threat row with its empty
    // text shows. When the scan did not run, the status is the message itself, or "Unknown" if
    // there is none.
    const Case cases[] = {
        {"clean",
         ran(false, 0, "Scanning C:\\a.exe found no threats."),
         {ScanState::Clean,
          {"", "[Windows Defender Scan Result]", "Status: No threats found (exit code 0)", "Output:",
           "Scanning C:\\a.exe found no threats."},
          "Defender Status: No Threats Found (Clean)",
          0x008000}},
        {"threat",
         ran(true, 2, ""),
         {ScanState::ThreatDetected,
          {"", "[Windows Defender Scan Result]", "Status: Threat detected (exit code 2)"},
          "Defender Status: THREAT DETECTED!",
          0xCC0000}},
        {"scanner missing",
         failed("MpCmdRun.exe not found"),
         {ScanState::Other,
          {"", "[Windows Defender Scan Result]", "Status: MpCmdRun.exe not found"},
          "Defender Status: MpCmdRun.exe not found",
          0x004080}},
        {"no summary at all",
         failed(std::nullopt),
         {ScanState::Other, {"", "[Windows Defender Scan Result]", "Status: Unknown"}, "Defender Status: Unknown",
          0x004080}},
        {"long output is cut at 300 characters",
         ran(false, 0, long_output),
         {ScanState::Clean,
          {"", "[Windows Defender Scan Result]", "Status: No threats found (exit code 0)", "Output:",
           std::string(299, 'x') + "\u00e9"},
          "Defender Status: No Threats Found (Clean)",
          0x008000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan_display(c.result), c.expected);
    }
}

}  // namespace
}  // namespace varto::ui
