// The user's decisions as one file they can take elsewhere: what an export writes, what
// an import accepts of such a file, what it would change, and the configuration it
// leaves. Pure text and map work; storing, the firewall and the hosts file are the
// caller's (the dashboard applies the result through the same steps as its views).
//
// File format (UTF-8 JSON, two-space indent, members in the order below, each map in
// the configuration's own order, so that two exports of the same data are the same
// bytes and exports of similar data diff line by line):
//
//   { "format": "varto-firewall-decisions", "version": 1,
//     "decisions": { "strict": {path: "allow"|"block"}, "windows": {...},
//                    "preset": {...}, "user_legacy": {...} },
//     "preset_whitelist": { name: {"name": ..., "path": ..., "allowed": bool} },
//     "sites": { "domains": [...], "keywords": [...] },
//     "settings": { "mode": ..., "start_on_boot": bool, "minimize_to_tray": bool,
//                   "tamper_defense_active": bool, "block_suspicious_ports": bool,
//                   "detect_port_scans": bool } }
//
// Never in it: the PIN hash and lock switch, the seal key, the threat log, statistics.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"

namespace varto::transfer {

inline constexpr std::string_view DECISIONS_FORMAT = "varto-firewall-decisions";
inline constexpr int DECISIONS_FORMAT_VERSION = 1;

// A file larger than the configuration may be is not read; nor is one nested deeper.
inline constexpr std::size_t DECISIONS_FILE_SIZE_LIMIT = CONFIG_FILE_SIZE_LIMIT;

// The decision maps: the file's name for each and the configuration key it stands for.
struct DecisionMapName {
    std::string_view file_name;
    std::string_view config_key;
};
inline constexpr std::array<DecisionMapName, 4> DECISION_MAPS = {{
    {"strict", "strict_mode_rules"},
    {"windows", "windows_mode_rules"},
    {"preset", "preset_rules"},
    {"user_legacy", "user_mode_rules"},
}};
inline constexpr std::string_view WHITELIST_KEY = "user_mode_allowed_apps";
inline constexpr std::string_view DOMAINS_KEY = "blocked_domains";
inline constexpr std::string_view KEYWORDS_KEY = "blocked_keywords";
// Exported settings. `mode` and `start_on_boot` belong to this machine's firewall and
// start-up entry: they are written for the record but an import leaves them alone.
inline constexpr std::array<std::string_view, 6> EXPORTED_SETTINGS = {
    "mode", "start_on_boot", "minimize_to_tray", "tamper_defense_active", "block_suspicious_ports",
    "detect_port_scans"};
inline constexpr std::array<std::string_view, 4> IMPORTED_SETTINGS = {
    "minimize_to_tray", "tamper_defense_active", "block_suspicious_ports", "detect_port_scans"};
// Every configuration key an import may change (what an undo of it keeps).
std::vector<std::string> imported_keys();

// The export of `data` as the file's text.
std::string export_text(const ConfigMap& data);

// --- reading a file ---------------------------------------------------------------------
// An entry of the file that is not taken, and why.
struct RefusedEntry {
    std::string where;   // "strict decision", "blocked domain", ...
    std::string value;   // the path, name or text as the file has it
    std::string reason;

    bool operator==(const RefusedEntry&) const = default;
};

// What a file holds once every entry the program would refuse elsewhere is left out.
// Maps keep the file's order.
struct DecisionsFile {
    ConfigMap decisions = ConfigMap::object();  // file map name -> {path: "allow"|"block"}
    ConfigMap whitelist = ConfigMap::object();  // name -> record
    std::vector<std::string> domains;
    std::vector<std::string> keywords;
    ConfigMap settings = ConfigMap::object();  // only IMPORTED_SETTINGS with boolean values
    std::vector<RefusedEntry> refused;
};

struct ReadResult {
    std::optional<DecisionsFile> file;
    std::string error;  // why the whole file was refused, when `file` is empty
};
// Reads the text of a decisions file. A file of another format, a newer version, broken
// JSON, nesting deeper than the configuration allows or a section of the wrong shape is
// refused whole with a message for the user.
ReadResult read_decisions(std::string_view text);

// Reads the file at `path` (any folder the user chose) and then as read_decisions; a
// file larger than DECISIONS_FILE_SIZE_LIMIT is not read.
ReadResult read_decisions_file(const std::string& path);
inline constexpr std::string_view FILE_NOT_READ_MESSAGE = "The file could not be read, so nothing was imported.";
// Writes an export (or any text the user saves) whole through a temporary file beside
// it, never through a link; the error text on failure.
std::optional<std::string> write_user_file(const std::string& path, const std::string& text);

// The messages of a file refused whole.
std::string not_json_message(std::string_view reader_message);
inline constexpr std::string_view NOT_DECISIONS_MESSAGE =
    "This file is not a Varto Firewall decisions export, so nothing was imported.";
std::string newer_version_message(long long version);
std::string damaged_section_message(std::string_view section);
inline constexpr std::string_view TOO_LARGE_MESSAGE =
    "This file is larger than any decisions export can be (8 MB), so it was not read.";

// Why a program path can hold no decision, or nothing when it can: empty, not UTF-8,
// or holding a double quote or a control character (a firewall rule names the program
// between double quotes, and such a decision could never be enforced).
std::optional<std::string> refused_path_reason(std::string_view path);

// --- what an import would do ---------------------------------------------------------------
enum class ImportMode { Merge, Replace };

struct ImportPreview {
    std::size_t added = 0;      // decisions (per map, path letter case ignored) and whitelist entries not stored yet
    std::size_t changed = 0;    // stored with another verdict
    std::size_t unchanged = 0;  // stored with the same verdict
    std::size_t removed = 0;    // stored but not in the file: only a Replace removes them
    std::size_t sites_added = 0;    // domains and keywords not listed yet
    std::size_t sites_removed = 0;  // listed but not in the file: only a Replace removes them

    bool operator==(const ImportPreview&) const = default;
};
ImportPreview preview_import(const ConfigMap& data, const DecisionsFile& file);
// "Adds 42 decisions, changes 3, leaves 120 as they are; adds 5 sites", then, when a
// Replace would remove anything, a second line saying what.
std::string preview_text(const ImportPreview& preview);

// The configuration after the import, in `data`. Merge: every decision of the file is
// set (an existing path keeps its stored letter case), whitelist records are replaced
// by name, new sites are appended, the imported settings are set. Replace: the maps,
// the whitelist and both site lists become the file's; the imported settings are set.
// Nothing else changes.
void apply_import(ConfigMap& data, const DecisionsFile& file, ImportMode mode);

// "Imported: ..." and, when entries were refused, one line for each of them (the first
// 20, then how many more).
std::string import_report(const ImportPreview& preview, ImportMode mode, const std::vector<RefusedEntry>& refused);

}  // namespace varto::transfer
