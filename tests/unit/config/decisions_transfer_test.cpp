/*
 * Exercises moving decisions, site lists and settings between configurations by way of a JSON
 * text. Data runs from a configuration through export_text, back through read_decisions into a
 * DecisionsFile, and from there into a preview, an import or a report. Reading refuses at two
 * levels: a damaged or foreign file is rejected whole with one message, while a bad entry is left
 * out and listed with its reason. An import changes the configuration passed to it, so a preview
 * that is to describe the import has to be taken first. Only the size test at the end goes through
 * a real file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/config_json.h"
#include "core/config/decisions_transfer.h"

namespace varto::transfer {
namespace {

// A configuration as the store holds it: the five decision keys, both site lists and
// the settings, with what `extra` sets on top.
ConfigMap configuration(const char* extra_json) {
    // The password and stats values are here so that tests can see them stay out of an export and
    // survive an import. The maps and lists start empty, so a test's map holds exactly what the
    // test passes.
    ConfigMap data = ConfigMap::parse(R"({
        "version": "2.4.0-Enterprise", "mode": "strict", "start_on_boot": true, "minimize_to_tray": true,
        "tamper_defense_active": true, "block_suspicious_ports": true, "detect_port_scans": true,
        "strict_mode_rules": {}, "windows_mode_rules": {}, "user_mode_rules": {}, "user_mode_allowed_apps": {},
        "preset_rules": {}, "blocked_domains": [], "blocked_keywords": [], "app_password_enabled": true,
        "app_password_hash": "pbkdf2$secret", "custom_rules": [], "stats": {"total_monitored": 7}})");
    // Applied last, so a key named in the extra text wins over its default above.
    data.update(ConfigMap::parse(extra_json));
    return data;
}

// Reads a text that should be accepted. GoogleTest's fatal assertions cannot be used in a function
// that returns a value, so a refusal is recorded with its error and the caller goes on with an
// empty DecisionsFile rather than dereferencing an empty optional.
DecisionsFile read_ok(const std::string& text) {
    ReadResult result = read_decisions(text);
    EXPECT_TRUE(result.file.has_value()) << result.error;
    return result.file ? *result.file : DecisionsFile{};
}

// --- round trip ---------------------------------------------------------------------------

struct RoundTripCase {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // JSON object text that configuration() lays over its defaults.
    const char* extra;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Replaces the contents of a differently filled target with an export of the source, then compares
// the two key by key. Leftovers such as other.org in the target would show that Replace had merged
// instead.
TEST_P(RoundTrip, ExportThenReplaceImportGivesBackEveryMap) {
    const ConfigMap source = configuration(GetParam().extra);
    // The target differs in every imported key, and keeps what an import never touches.
    ConfigMap target = configuration(R"({"strict_mode_rules": {"C:\\other.exe": "allow"},
        "user_mode_allowed_apps": {"Other": {"name": "Other", "path": "C:\\o.exe", "allowed": true}},
        "blocked_domains": ["other.org"], "blocked_keywords": ["other"], "minimize_to_tray": false,
        "detect_port_scans": false, "mode": "windows"})");
    // Used twice: as the input of the import and as the reference for the second export.
    const std::string text = export_text(source);

    const DecisionsFile file = read_ok(text);
    // Checked before the import, so that an entry lost while reading is not mistaken for one lost
    // while applying.
    EXPECT_TRUE(file.refused.empty());
    apply_import(target, file, ImportMode::Replace);

    // Walks the program's own key list, so a key added there is compared without a change to this
    // test.
    for (const std::string& key : imported_keys()) EXPECT_EQ(target[key], source[key]) << key;
    EXPECT_EQ(target["mode"], "windows") << "the mode is this machine's own";
    EXPECT_EQ(target["app_password_hash"], "pbkdf2$secret");
    // A second export of the imported data is the same text, byte for byte.
    target["mode"] = source["mode"];
    // Comparing texts covers the layout of the export as well as its values.
    EXPECT_EQ(export_text(target), text);
}

// The same python.exe is allowed in one map and blocked in another, so mixing up the maps would
// show. "No Exe" proves that a whitelist record may have an empty path, and "gambling, torrent"
// that a comma does not split a keyword. The non-ASCII case uses UTF-8 sequences of two, three and
// four bytes; its literals are broken before "ble" and "diteur" because a hex escape would
// otherwise swallow the b or d as another digit. In the last case, two spellings of one path with
// opposite verdicts must both survive.
INSTANTIATE_TEST_SUITE_P(
    Configurations, RoundTrip,
    ::testing::Values(
        RoundTripCase{"empty", "{}"},
        RoundTripCase{"every_map",
                      R"({"strict_mode_rules": {"C:\\Tools\\curl.exe": "block", "C:\\Apps\\a.exe": "allow"},
                          "windows_mode_rules": {"C:\\Windows\\notepad.exe": "allow"},
                          "preset_rules": {"C:\\Python\\python.exe": "allow"},
                          "user_mode_rules": {"C:\\Python\\python.exe": "block", "old.exe": "allow"},
                          "user_mode_allowed_apps": {"Python 3": {"name": "Python 3", "path": "C:\\Python\\python.exe",
                                                                  "allowed": true},
                                                     "No Exe": {"name": "No Exe", "path": "", "allowed": false}},
                          "blocked_domains": ["example.com", "www.news.example"],
                          "blocked_keywords": ["gambling, torrent", "casino"],
                          "minimize_to_tray": false, "detect_port_scans": false})"},
        RoundTripCase{"non_ascii_paths",
                      "{\"strict_mode_rules\": {\"C:\\\\Users\\\\Jos\xC3\xA9\\\\\xC3\x86" "ble.exe\": \"allow\"},"
                      " \"preset_rules\": {\"D:\\\\\xE7\xA8\x8B\xE5\xBA\x8F\\\\\xF0\x9F\x98\x80.exe\": \"block\"},"
                      " \"user_mode_allowed_apps\": {\"\xC3\x89" "diteur\": {\"name\": \"\xC3\x89" "diteur\","
                      " \"path\": \"C:\\\\\xC3\x89\\\\e.exe\", \"allowed\": true}},"
                      " \"blocked_keywords\": [\"\xC3\xA9t\xC3\xA9\"]}"},
        RoundTripCase{"same_path_in_two_letter_cases",
                      R"({"windows_mode_rules": {"C:\\A.exe": "allow", "c:\\a.exe": "block"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecisionsExport, HoldsNoSecretsAndIsPrettyAndStable) {
    const ConfigMap data = configuration(R"({"strict_mode_rules": {"C:\\b.exe": "allow", "C:\\a.exe": "block"}})");
    const std::string text = export_text(data);
    // Searches for part of the hash value too, which would catch it even if it were exported under
    // another key.
    EXPECT_EQ(text.find("pbkdf2"), std::string::npos);
    // This common prefix covers both the enabled flag and the hash.
    EXPECT_EQ(text.find("app_password"), std::string::npos);
    EXPECT_EQ(text.find("stats"), std::string::npos);
    EXPECT_EQ(text.find("total_monitored"), std::string::npos);
    // Fixes the order of the two identifying members and the two-space indent as well as their
    // values.
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"varto-firewall-decisions\",\n  \"version\": 1,\n")) << text;
    // Map order is the store's, so exports of the same data are the same bytes.
    EXPECT_LT(text.find("b.exe"), text.find("a.exe"));
    EXPECT_EQ(export_text(data), text);
}

TEST(DecisionsExport, WritesNonAsciiAsUtf8Text) {
    const std::string text = export_text(configuration("{\"strict_mode_rules\": {\"C:\\\\Jos\xC3\xA9.exe\": \"allow\"}}"));
    EXPECT_NE(text.find("Jos\xC3\xA9.exe"), std::string::npos);
    // The doubled backslash makes this look for the six characters of the JSON escape, not for the
    // letter itself.
    EXPECT_EQ(text.find("\\u00e9"), std::string::npos);
}

// --- files refused whole ---------------------------------------------------------------------

struct WholeRefusalCase {
    const char* name;
    std::string text;
    // Compared in full, so a change of wording in the reader has to be repeated in the cases.
    std::string message;
};

class WholeFileRefusal : public ::testing::TestWithParam<WholeRefusalCase> {};

// A file refused whole yields no DecisionsFile at all, only the message, so nothing half-read can
// be imported.
TEST_P(WholeFileRefusal, SaysWhy) {
    const ReadResult result = read_decisions(GetParam().text);
    EXPECT_FALSE(result.file.has_value());
    EXPECT_EQ(result.error, GetParam().message);
}

// Gives balanced brackets, for example "[[]]" for a depth of 2. The text is well-formed JSON for a
// depth of 1 or more, so only a depth limit can stop it from being parsed.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The version decides between two messages: the text "1" and the number 0 mark the file as no
// export, while 2 is reported as a newer format with its number. A wrong type inside a section is
// blamed on the outer section, so a bad "strict" map is reported as "decisions". The damaged files
// carry just the section under test.
INSTANTIATE_TEST_SUITE_P(
    Messages, WholeFileRefusal,
    ::testing::Values(
        WholeRefusalCase{"a_configuration_file", R"({"payload": {}, "signature": "00"})",
                         "This file is not a Varto Firewall decisions export, so nothing was imported."},
        WholeRefusalCase{"another_format", R"({"format": "other-firewall", "version": 1})",
                         "This file is not a Varto Firewall decisions export, so nothing was imported."},
        WholeRefusalCase{"version_is_text", R"({"format": "varto-firewall-decisions", "version": "1"})",
                         "This file is not a Varto Firewall decisions export, so nothing was imported."},
        WholeRefusalCase{"version_zero", R"({"format": "varto-firewall-decisions", "version": 0})",
                         "This file is not a Varto Firewall decisions export, so nothing was imported."},
        WholeRefusalCase{"newer_version", R"({"format": "varto-firewall-decisions", "version": 2})",
                         "This file was written by a newer version of Varto Firewall (format version 2); this "
                         "version reads format version 1 only. Nothing was imported."},
        WholeRefusalCase{"decisions_not_an_object",
                         R"({"format": "varto-firewall-decisions", "version": 1, "decisions": []})",
                         "The section \"decisions\" of this file is damaged, so nothing was imported."},
        WholeRefusalCase{"a_decision_map_not_an_object",
                         R"({"format": "varto-firewall-decisions", "version": 1, "decisions": {"strict": "x"}})",
                         "The section \"decisions\" of this file is damaged, so nothing was imported."},
        WholeRefusalCase{"domains_not_a_list",
                         R"({"format": "varto-firewall-decisions", "version": 1, "sites": {"domains": "a.com"}})",
                         "The section \"sites\" of this file is damaged, so nothing was imported."},
        WholeRefusalCase{"whitelist_not_an_object",
                         R"({"format": "varto-firewall-decisions", "version": 1, "preset_whitelist": 3})",
                         "The section \"preset_whitelist\" of this file is damaged, so nothing was imported."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeFileRefusal, BrokenJsonAndTooDeepNestingAreNotRead) {
    // The first text breaks off before a value; the second is well-formed but one level too deep.
    // Both must fail with the same opening words, so only those are compared.
    for (const std::string& text : {std::string("{\"format\": "), nested(129)}) {
        const ReadResult result = read_decisions(text);
        EXPECT_FALSE(result.file.has_value());
        EXPECT_TRUE(result.error.starts_with("This file could not be read as a decisions export: ")) << result.error;
    }
    // The configuration's own depth limit: 128 levels are read (and then refused as no
    // export), 129 are not parsed at all.
    EXPECT_EQ(read_decisions(nested(128)).error,
              "This file is not a Varto Firewall decisions export, so nothing was imported.");
}

// --- entries refused one by one ----------------------------------------------------------------

TEST(EntryRefusal, LeavesOutWhatTheProgramRefusesElsewhereAndKeepsTheRest) {
    // The text is joined from pieces so that the path gets the JSON escape for a line feed: once
    // parsed, the key is "C:\line", a line feed and ".exe". The other bad paths hold an escaped
    // double quote, and the keyword holds control character 7.
    const DecisionsFile file = read_ok(std::string(R"({"format": "varto-firewall-decisions", "version": 1,
        "decisions": {"strict": {"C:\\ok.exe": "ALLOW", "C:\\bad\".exe": "allow", "C:\\line)") +
                                         "\\n" + R"J(.exe": "block", "C:\\v.exe": "maybe", "": "allow"}},
        "preset_whitelist": {"Good": {"name": "Good", "path": "C:\\g.exe", "allowed": true},
                             "Quote": {"name": "Quote", "path": "C:\\q\".exe", "allowed": true},
                             "Shape": {"name": "Shape", "allowed": "yes"}},
        "sites": {"domains": ["example.com", "127.0.0.1", "localhost", "Upper.COM", "http://a.com/x", 5],
                  "keywords": ["  Casino ", "bad\u0007word", ""]},
        "settings": {"minimize_to_tray": false, "detect_port_scans": "no", "mode": "allow_all"}})J");

    // "ALLOW" is accepted and stored in lower case, whereas "maybe" is refused.
    EXPECT_EQ(file.decisions["strict"], ConfigMap::parse(R"({"C:\\ok.exe": "allow"})"));
    EXPECT_EQ(file.whitelist, ConfigMap::parse(R"({"Good": {"name": "Good", "path": "C:\\g.exe", "allowed": true}})"));
    // Domains are not normalized as keywords are: "Upper.COM" is refused rather than lowered.
    EXPECT_EQ(file.domains, std::vector<std::string>{"example.com"});
    // "  Casino " is trimmed and lowered before it is kept.
    EXPECT_EQ(file.keywords, std::vector<std::string>{"casino"});
    // The two settings left out are treated differently: "detect_port_scans" appears among the
    // refusals below because its value is not a boolean, while "mode" is dropped without an entry
    // there.
    EXPECT_EQ(file.settings, ConfigMap::parse(R"({"minimize_to_tray": false})")) << "the mode is never imported";

    const std::string quote_reason = "the path contains a double quote or a control character, so no firewall rule can name it";
    const std::string domain_reason = "not a domain name the site blocker can block";
    // The order counts too: decisions, whitelist, domains, keywords, then settings, each in the
    // order of the file. An entry that is not text is still named, so the number 5 appears as "5".
    const std::vector<RefusedEntry> expected = {
        {"strict decision", "C:\\bad\".exe", quote_reason},
        {"strict decision", "C:\\line\n.exe", quote_reason},
        {"strict decision", "C:\\v.exe", "the verdict is neither \"allow\" nor \"block\""},
        {"strict decision", "", "the path is empty"},
        {"whitelist entry", "Quote", quote_reason},
        {"whitelist entry", "Shape", "not a whitelist record"},
        {"blocked domain", "127.0.0.1", domain_reason},
        {"blocked domain", "localhost", domain_reason},
        {"blocked domain", "Upper.COM", domain_reason},
        {"blocked domain", "http://a.com/x", domain_reason},
        {"blocked domain", "5", domain_reason},
        {"blocked keyword", "bad\aword", "empty, or holding a control character or a marker line"},
        {"blocked keyword", "", "empty, or holding a control character or a marker line"},
        {"setting", "detect_port_scans", "not true or false"},
    };
    EXPECT_EQ(file.refused, expected);
}

TEST(EntryRefusal, TheReportListsTwentyRefusalsAndCountsTheRest) {
    std::vector<RefusedEntry> refused;
    // The names run from d0 to d20, so d19 is the twentieth entry and the last one listed, and d20
    // is the one only counted.
    for (int i = 0; i < 21; ++i) refused.push_back({"blocked domain", "d" + std::to_string(i), "why"});
    const std::string twenty_one = import_report({}, ImportMode::Merge, refused);
    EXPECT_NE(twenty_one.find("Refused 21 entries:"), std::string::npos);
    EXPECT_NE(twenty_one.find("- blocked domain d19: why"), std::string::npos);
    EXPECT_EQ(twenty_one.find("- blocked domain d20: why"), std::string::npos);
    EXPECT_NE(twenty_one.find("... and 1 more"), std::string::npos);
    // Exactly twenty entries fit, so the closing line about more must disappear.
    refused.pop_back();
    const std::string twenty = import_report({}, ImportMode::Merge, refused);
    EXPECT_NE(twenty.find("- blocked domain d19: why"), std::string::npos);
    EXPECT_EQ(twenty.find("more"), std::string::npos);
}

// --- merge versus replace ------------------------------------------------------------------------

class MergeOrReplace : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so an import into this map does not reach the
    // next test. The names tell the role of each entry: Keep and Kept are only stored, Flip and
    // Ticked change, and Same is equal on both sides.
    ConfigMap stored = configuration(R"({
        "strict_mode_rules": {"C:\\Keep.exe": "allow", "C:\\Flip.exe": "allow", "C:\\Same.exe": "block"},
        "user_mode_allowed_apps": {"Kept": {"name": "Kept", "path": "", "allowed": true},
                                   "Ticked": {"name": "Ticked", "path": "C:\\t.exe", "allowed": false}},
        "blocked_domains": ["old.com", "both.com"], "blocked_keywords": ["old"]})");
    // The path c:\flip.exe differs from the stored C:\Flip.exe in letter case as well as in
    // verdict, so the tests show that the two are matched as one program.
    DecisionsFile file = read_ok(R"({"format": "varto-firewall-decisions", "version": 1,
        "decisions": {"strict": {"c:\\flip.exe": "block", "C:\\Same.exe": "block", "C:\\New.exe": "allow"},
                      "windows": {"C:\\W.exe": "block"}},
        "preset_whitelist": {"Ticked": {"name": "Ticked", "path": "C:\\t.exe", "allowed": true},
                             "Fresh": {"name": "Fresh", "path": "C:\\f.exe", "allowed": true}},
        "sites": {"domains": ["both.com", "new.com"], "keywords": ["fresh"]},
        "settings": {"tamper_defense_active": false}})");
};

TEST_F(MergeOrReplace, PreviewCountsEachAgainstTheStoredData) {
    // The changed tamper_defense_active setting is in none of the counts: the two changes are Flip
    // and Ticked alone. A site on both sides, both.com, is not counted either.
    const ImportPreview preview = preview_import(stored, file);
    // Added: New, W, Fresh. Changed: Flip, Ticked. Same: Same. Removed by a Replace:
    // Keep, Kept. Sites: new.com, fresh added; old.com, old removed by a Replace.
    EXPECT_EQ(preview, (ImportPreview{3, 2, 1, 2, 2, 2}));
    // The second line is there because a Replace would remove something; the two previews below
    // remove nothing and give a single line.
    EXPECT_EQ(preview_text(preview),
              "Adds 3 decisions, changes 2, leaves 1 as they are; adds 2 sites\n"
              "Replace would also remove 2 decisions and 2 sites that the file does not hold.");
    EXPECT_EQ(preview_text({42, 3, 120, 0, 5, 0}), "Adds 42 decisions, changes 3, leaves 120 as they are; adds 5 sites");
    // A count of one takes the singular for both decisions and sites.
    EXPECT_EQ(preview_text({1, 0, 0, 0, 1, 0}), "Adds 1 decision, changes 0, leaves 0 as they are; adds 1 site");
}

TEST_F(MergeOrReplace, MergeKeepsWhatTheFileDoesNotHoldAndTheStoredLetterCase) {
    apply_import(stored, file, ImportMode::Merge);
    // Flip takes its verdict from the file but keeps the stored spelling and does not become a
    // second entry.
    EXPECT_EQ(stored["strict_mode_rules"],
              ConfigMap::parse(R"({"C:\\Keep.exe": "allow", "C:\\Flip.exe": "block", "C:\\Same.exe": "block",
                                   "C:\\New.exe": "allow"})"));
    EXPECT_EQ(stored["windows_mode_rules"], ConfigMap::parse(R"({"C:\\W.exe": "block"})"));
    // A whitelist record present on both sides takes the file's values, so Ticked becomes allowed,
    // while Kept stays although the file lacks it.
    EXPECT_EQ(stored["user_mode_allowed_apps"],
              ConfigMap::parse(R"({"Kept": {"name": "Kept", "path": "", "allowed": true},
                                   "Ticked": {"name": "Ticked", "path": "C:\\t.exe", "allowed": true},
                                   "Fresh": {"name": "Fresh", "path": "C:\\f.exe", "allowed": true}})"));
    // Stored sites come first and new ones follow; both.com is not doubled.
    EXPECT_EQ(stored["blocked_domains"], ConfigMap::parse(R"(["old.com", "both.com", "new.com"])"));
    EXPECT_EQ(stored["blocked_keywords"], ConfigMap::parse(R"(["old", "fresh"])"));
    // Even a merge overwrites a setting that the file holds; the next check shows that one it does
    // not hold keeps its stored value.
    EXPECT_EQ(stored["tamper_defense_active"], false);
    EXPECT_EQ(stored["minimize_to_tray"], true);
}

TEST_F(MergeOrReplace, ReplaceLeavesExactlyTheFile) {
    apply_import(stored, file, ImportMode::Replace);
    // Unlike a merge, this takes over the file's spelling c:\flip.exe, and Keep.exe is gone.
    EXPECT_EQ(stored["strict_mode_rules"],
              ConfigMap::parse(R"({"c:\\flip.exe": "block", "C:\\Same.exe": "block", "C:\\New.exe": "allow"})"));
    // The file has no preset decisions, and the key must then hold an empty object rather than be
    // missing.
    EXPECT_EQ(stored["preset_rules"], ConfigMap::object());
    EXPECT_EQ(stored["user_mode_allowed_apps"],
              ConfigMap::parse(R"({"Ticked": {"name": "Ticked", "path": "C:\\t.exe", "allowed": true},
                                   "Fresh": {"name": "Fresh", "path": "C:\\f.exe", "allowed": true}})"));
    EXPECT_EQ(stored["blocked_domains"], ConfigMap::parse(R"(["both.com", "new.com"])"));
    EXPECT_EQ(stored["blocked_keywords"], ConfigMap::parse(R"(["fresh"])"));
    // Replace is limited to the imported keys, so the password hash outlives it.
    EXPECT_EQ(stored["app_password_hash"], "pbkdf2$secret");
}

TEST_F(MergeOrReplace, TheReportSaysWhatWasApplied) {
    const ImportPreview preview = preview_import(stored, file);
    // The same preview serves both modes. The merge report leaves out the removal counts although
    // the preview holds them, because a merge removes nothing.
    EXPECT_EQ(import_report(preview, ImportMode::Merge, {}),
              "Merged: added 3 decisions, changed 2, left 1 as they were; added 2 sites.");
    // A blank line sets the refusals apart from the summary, and a single one is headed "1 entry".
    EXPECT_EQ(import_report(preview, ImportMode::Replace, {{"blocked domain", "x", "why"}}),
              "Replaced: added 3 decisions, changed 2, left 1 as they were, removed 2; added 2 sites, removed 2.\n\n"
              "Refused 1 entry:\n- blocked domain x: why");
}

}  // namespace
}  // namespace varto::transfer

namespace varto::transfer {
namespace {

// Tests both sides of the limit: 8 * 1024 * 1024 = 8388608 bytes are accepted, 8388609 are not.
TEST(DecisionsFileSize, EightMebibytesAreReadOneByteMoreIsNot) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "varto_decisions_size_test.json";
    const std::string head = R"({"format": "varto-firewall-decisions", "version": 1})";
    for (const std::size_t size : {std::size_t{8388608}, std::size_t{8388609}}) {
        // JSON allows trailing spaces, so the padded text stays a valid export and only its size
        // can decide. The unnamed stream is destroyed at the end of this statement, which writes
        // out and closes the file before it is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << head << std::string(size - head.size(), ' ');
        const ReadResult result = read_decisions_file(path.string());
        if (size == 8388608) EXPECT_TRUE(result.file.has_value()) << result.error;
        else EXPECT_EQ(result.error, "This file is larger than any decisions export can be (8 MB), so it was not read.");
    }
    // Cleans up and also sets the stage for the last check, which needs a path where no file
    // exists.
    std::filesystem::remove(path);
    EXPECT_EQ(read_decisions_file(path.string()).error, "The file could not be read, so nothing was imported.");
}

}  // namespace
}  // namespace varto::transfer
