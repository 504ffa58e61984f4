/*
 * Writes the decisions, whitelist, blocked sites and settings of the configuration map as one JSON
 * text, and brings such a text back in. On the way in, read_decisions checks format and version,
 * and FileReader sorts each section into accepted values and refused entries of a DecisionsFile.
 * preview_import then counts the differences from the map, apply_import changes that map in place,
 * and import_report words the counts. The preview has to be taken before the import is applied,
 * since afterwards the map already holds the new values. The functions take no lock and do not
 * save the map, so both are up to the caller.
 */
#include "core/config/decisions_transfer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/config/config_json.h"
#include "core/firewall/rule_names.h"
#include "core/services/url_blocker/url_blocker.h"
#include "platform/files.h"
#include "platform/text.h"

namespace varto::transfer {
namespace {

constexpr std::string_view FORMAT_MEMBER = "format";
constexpr std::string_view VERSION_MEMBER = "version";
constexpr std::string_view DECISIONS_MEMBER = "decisions";
constexpr std::string_view WHITELIST_MEMBER = "preset_whitelist";
constexpr std::string_view SITES_MEMBER = "sites";
constexpr std::string_view SETTINGS_MEMBER = "settings";
// Caps the list in import_report: with 25 refused entries, 20 are listed and the last line reads
// "... and 5 more".
constexpr std::size_t REPORTED_REFUSALS = 20;

// Null stands both for a missing key and for a value that is no object, so callers need one test.
// The pointer leads into `object` and must not be used after that object changes or goes away.
const ConfigMap* section_member(const ConfigMap& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

// The text entries of the list under `key` (anything else in it is not the user's).
std::vector<std::string> text_list(const ConfigMap& data, std::string_view key) {
    std::vector<std::string> list;
    if (const ConfigMap* stored = section_member(data, key); stored && stored->is_array()) {
        for (const ConfigMap& entry : *stored)
            if (entry.is_string()) list.push_back(entry.get<std::string>());
    }
    return list;
}

// Only a count of exactly 1 takes the singular: "0 decisions", "1 decision", "2 decisions".
std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter are negative there
// and would count as below 0x20, so a path with an accent would be refused.
bool holds_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}
// Text that does not survive the way to UTF-16 and back byte for byte is taken as invalid.
bool valid_utf8(std::string_view text) { return utf16_to_utf8(utf8_to_utf16(text)) == text; }

// The stored verdict of each path of a decision map, by lower-cased path; the first key
// in map order wins, as it is the one a change of the verdict reaches.
using VerdictIndex = std::unordered_map<std::string, std::pair<std::string, std::string>>;  // lower -> (key, verdict)
// A missing map or one of the wrong type gives an empty index, so everything incoming then counts
// as added.
VerdictIndex index_verdicts(const ConfigMap* map) {
    VerdictIndex index;
    if (!map || !map->is_object()) return index;
    index.reserve(map->size());
    for (auto it = map->begin(); it != map->end(); ++it) {
        if (!it.value().is_string()) continue;
        // try_emplace leaves an existing entry alone: of "C:\A.exe" and a later "c:\a.exe", the
        // first key and its verdict stay. The verdict is lower-cased too, so a stored "Allow"
        // equals an imported "allow".
        index.try_emplace(unicode_lower(it.key()), it.key(), ascii_lower(it.value().get<std::string>()));
    }
    return index;
}

// Fills a DecisionsFile section by section. A method returns false only when the section or a
// container in it has the wrong type, which ends the whole import; a single bad entry goes to the
// refused list and reading goes on. The DecisionsFile is held by reference and must outlive the
// reader.
class FileReader {
public:
    explicit FileReader(DecisionsFile& file) : file_(file) {}

    bool decisions(const ConfigMap& section) {
        if (!section.is_object()) return false;
        for (const DecisionMapName& name : DECISION_MAPS) {
            // Each known map is created even when the file lacks it, as an empty object. The
            // reference is good for this round only: an ordered JSON object keeps its members in a
            // vector, and adding the next map may move them.
            ConfigMap& kept = file_.decisions[std::string(name.file_name)] = ConfigMap::object();
            const ConfigMap* map = section_member(section, name.file_name);
            if (!map) continue;
            if (!map->is_object()) return false;
            const std::string where = std::string(name.file_name) + " decision";
            for (auto it = map->begin(); it != map->end(); ++it) {
                if (const auto reason = refused_path_reason(it.key())) {
                    refuse(where, it.key(), *reason);
                    continue;
                }
                // A verdict that is no text becomes empty and so meets the same refusal as an
                // unknown word. Letter case is forgiven: "BLOCK" is kept as "block".
                const std::string verdict = it.value().is_string() ? ascii_lower(it.value().get<std::string>()) : "";
                if (verdict != "allow" && verdict != "block") {
                    refuse(where, it.key(), "the verdict is neither \"allow\" nor \"block\"");
                    continue;
                }
                kept[it.key()] = verdict;
            }
        }
        return true;
    }

    bool whitelist(const ConfigMap& section) {
        if (!section.is_object()) return false;
        for (auto it = section.begin(); it != section.end(); ++it) {
            if (const auto reason = whitelist_refusal(it.key(), it.value())) {
                refuse("whitelist entry", it.key(), *reason);
                continue;
            }
            // The record is kept whole, including members that whitelist_refusal does not look at.
            file_.whitelist[it.key()] = it.value();
        }
        return true;
    }

    bool sites(const ConfigMap& section) {
        if (!section.is_object()) return false;
        const ConfigMap* domains = section_member(section, "domains");
        const ConfigMap* keywords = section_member(section, "keywords");
        // Either list may be absent, but one that is present with another type makes the whole
        // section damaged.
        if ((domains && !domains->is_array()) || (keywords && !keywords->is_array())) return false;
        if (domains) {
            for (const ConfigMap& entry : *domains) {
                // An entry that is no text is turned into its JSON form, so that the refusal can
                // still show it: the number 42 is reported as 42.
                const std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
                // A domain must already be in its normal form. One that normalise_domain would
                // alter is refused instead of being rewritten, so the user sees which entries did
                // not come in.
                if (!entry.is_string() || !UrlBlocker::is_acceptable_entry(text) ||
                    UrlBlocker::normalise_domain(text) != text || !UrlBlocker::_is_valid_domain(text)) {
                    refuse("blocked domain", text, "not a domain name the site blocker can block");
                    continue;
                }
                // A repeated entry is dropped without a refusal, as the list already holds what it
                // asks for.
                add_unique(file_.domains, text);
            }
        }
        if (keywords) {
            for (const ConfigMap& entry : *keywords) {
                const std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
                // Unlike domains, keywords are brought into form here: " Poker " is kept as
                // "poker". A refusal still shows the text as the file had it.
                const std::string keyword = unicode_lower(trim(text));
                if (!entry.is_string() || keyword.empty() || !UrlBlocker::is_acceptable_entry(keyword)) {
                    refuse("blocked keyword", text, "empty, or holding a control character or a marker line");
                    continue;
                }
                add_unique(file_.keywords, keyword);
            }
        }
        return true;
    }

    bool settings(const ConfigMap& section) {
        if (!section.is_object()) return false;
        // The walk goes over the permitted names, not over the section, so a setting outside
        // IMPORTED_SETTINGS is passed over without a refusal and cannot reach the configuration.
        for (const std::string_view key : IMPORTED_SETTINGS) {
            const ConfigMap* value = section_member(section, key);
            if (!value) continue;
            if (!value->is_boolean()) {
                refuse("setting", std::string(key), "not true or false");
                continue;
            }
            file_.settings[std::string(key)] = *value;
        }
        return true;
    }

private:
    // Returns the reason for a refusal, or nothing when the record may be taken. The three members
    // are optional, but each that is present must have its expected type; the types are checked
    // first because reading a value as text throws on any other type.
    static std::optional<std::string> whitelist_refusal(const std::string& name, const ConfigMap& record) {
        if (name.empty() || holds_control(name) || !valid_utf8(name)) return "the name is empty or holds a control character";
        if (!record.is_object()) return "not a whitelist record";
        const ConfigMap* path = section_member(record, "path");
        const ConfigMap* allowed = section_member(record, "allowed");
        const ConfigMap* shown = section_member(record, "name");
        if ((path && !path->is_string()) || (allowed && !allowed->is_boolean()) || (shown && !shown->is_string()))
            return "not a whitelist record";
        if (shown && (holds_control(shown->get<std::string>()) || !valid_utf8(shown->get<std::string>())))
            return "the name is empty or holds a control character";
        // A missing or empty path is accepted for a whitelist record, while a path that is given
        // has to pass the same test as the path of a decision.
        if (path && !path->get<std::string>().empty()) return refused_path_reason(path->get<std::string>());
        return std::nullopt;
    }
    static void add_unique(std::vector<std::string>& list, const std::string& value) {
        if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
    }
    void refuse(std::string where, std::string value, std::string reason) {
        file_.refused.push_back({std::move(where), std::move(value), std::move(reason)});
    }

    DecisionsFile& file_;
};

// Compares map by map, with paths matched regardless of letter case. With a: allow and b: block
// stored, and a: block and c: allow in the file, c is added, a is changed and b is removed.
void count_decisions(const ConfigMap& data, const DecisionsFile& file, ImportPreview& preview) {
    for (const DecisionMapName& name : DECISION_MAPS) {
        VerdictIndex stored = index_verdicts(section_member(data, name.config_key));
        const ConfigMap* incoming = section_member(file.decisions, name.file_name);
        std::unordered_set<std::string> seen;
        if (incoming) {
            for (auto it = incoming->begin(); it != incoming->end(); ++it) {
                std::string lower = unicode_lower(it.key());
                if (!seen.insert(lower).second) continue;
                const auto found = stored.find(lower);
                if (found == stored.end()) ++preview.added;
                else if (found->second.second == it.value().get<std::string>()) ++preview.unchanged;
                else ++preview.changed;
            }
        }
        // Counted whatever the import mode will be, as the mode is not known here. The texts
        // mention removals only where Replace is concerned.
        for (const auto& [lower, entry] : stored)
            if (!seen.contains(lower)) ++preview.removed;
    }
}

// Adds to the same counters as the decision maps, so the "decisions" in the preview and the report
// include whitelist records. Names are matched exactly, letter case included, and a difference
// anywhere in a record makes it changed.
void count_whitelist(const ConfigMap& data, const DecisionsFile& file, ImportPreview& preview) {
    const ConfigMap* stored = section_member(data, WHITELIST_KEY);
    for (auto it = file.whitelist.begin(); it != file.whitelist.end(); ++it) {
        const ConfigMap* current = stored ? section_member(*stored, it.key()) : nullptr;
        if (!current) ++preview.added;
        else if (*current == it.value()) ++preview.unchanged;
        else ++preview.changed;
    }
    if (stored && stored->is_object()) {
        for (auto it = stored->begin(); it != stored->end(); ++it)
            if (!file.whitelist.contains(it.key())) ++preview.removed;
    }
}

// Runs once for domains and once for keywords, both into the same two counters. Sets make a
// repeated entry count once: stored a.com and b.com against incoming b.com and c.com gives one
// added and one removed.
void count_sites(const std::vector<std::string>& stored, const std::vector<std::string>& incoming,
                 ImportPreview& preview) {
    const std::unordered_set<std::string> have(stored.begin(), stored.end());
    const std::unordered_set<std::string> want(incoming.begin(), incoming.end());
    for (const std::string& entry : want)
        if (!have.contains(entry)) ++preview.sites_added;
    for (const std::string& entry : have)
        if (!want.contains(entry)) ++preview.sites_removed;
}

// Keeps the stored spelling and place of a path. With "C:\Apps\Tool.exe" stored, an incoming
// "c:\apps\tool.exe" sets the verdict under the stored key instead of adding a second key for the
// same file.
void merge_decisions(ConfigMap& target, const ConfigMap& incoming) {
    // A null, as left by the caller's lookup of a missing key, or any other wrong type is replaced
    // by an empty object before members are added.
    if (!target.is_object()) target = ConfigMap::object();
    std::unordered_map<std::string, std::string> keys;  // lower -> first stored key
    keys.reserve(target.size() + incoming.size());
    for (auto it = target.begin(); it != target.end(); ++it) keys.try_emplace(unicode_lower(it.key()), it.key());
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        // try_emplace yields the entry that is already there or the new one, so found->second is
        // the right key to write in both cases.
        const auto [found, fresh] = keys.try_emplace(unicode_lower(it.key()), it.key());
        target[found->second] = it.value();
    }
}

// Stored entries keep their order and new ones follow in file order: a, b merged with b, c gives
// a, b, c. Entries that are no text are lost here, since text_list leaves them out and its list is
// written back.
void merge_list(ConfigMap& data, std::string_view key, const std::vector<std::string>& incoming) {
    std::vector<std::string> list = text_list(data, key);
    std::unordered_set<std::string> have(list.begin(), list.end());
    for (const std::string& entry : incoming)
        if (have.insert(entry).second) list.push_back(entry);
    data[std::string(key)] = list;
}

}  // namespace

// Names the top-level keys that apply_import may write for a file from read_decisions. A new kind
// of imported value has to be added in both places.
std::vector<std::string> imported_keys() {
    std::vector<std::string> keys;
    for (const DecisionMapName& name : DECISION_MAPS) keys.emplace_back(name.config_key);
    keys.emplace_back(WHITELIST_KEY);
    keys.emplace_back(DOMAINS_KEY);
    keys.emplace_back(KEYWORDS_KEY);
    for (const std::string_view key : IMPORTED_SETTINGS) keys.emplace_back(key);
    return keys;
}

std::string export_text(const ConfigMap& data) {
    ConfigMap out = ConfigMap::object();
    out[std::string(FORMAT_MEMBER)] = DECISIONS_FORMAT;
    out[std::string(VERSION_MEMBER)] = DECISIONS_FORMAT_VERSION;
    // Each of these references is finished with before the next member is added to `out`, since
    // adding one may move the earlier members. Keep that order when adding a section.
    ConfigMap& decisions = out[std::string(DECISIONS_MEMBER)] = ConfigMap::object();
    for (const DecisionMapName& name : DECISION_MAPS) {
        ConfigMap& map = decisions[std::string(name.file_name)] = ConfigMap::object();
        if (const ConfigMap* stored = section_member(data, name.config_key); stored && stored->is_object()) {
            for (auto it = stored->begin(); it != stored->end(); ++it)
                if (it.value().is_string()) map[it.key()] = it.value();
        }
    }
    ConfigMap& whitelist = out[std::string(WHITELIST_MEMBER)] = ConfigMap::object();
    if (const ConfigMap* stored = section_member(data, WHITELIST_KEY); stored && stored->is_object()) whitelist = *stored;
    // The JSON library reads a braced list of pairs that each start with a text as an object, so
    // this becomes an object with the two lists as members.
    out[std::string(SITES_MEMBER)] = {{"domains", text_list(data, DOMAINS_KEY)},
                                      {"keywords", text_list(data, KEYWORDS_KEY)}};
    ConfigMap& settings = out[std::string(SETTINGS_MEMBER)] = ConfigMap::object();
    // A setting the map does not hold is left out instead of being written as null. What is
    // written follows EXPORTED_SETTINGS, while reading back follows IMPORTED_SETTINGS.
    for (const std::string_view key : EXPORTED_SETTINGS)
        if (const ConfigMap* value = section_member(data, key)) settings[std::string(key)] = *value;
    // The replace handler puts a replacement character where stored text is not valid UTF-8; with
    // the default handler, one such path would make dump throw and the export fail.
    return out.dump(2, ' ', false, ConfigMap::error_handler_t::replace) + "\n";
}

std::string not_json_message(std::string_view reader_message) {
    return "This file could not be read as a decisions export: " + std::string(reader_message);
}
std::string newer_version_message(long long version) {
    return "This file was written by a newer version of Varto Firewall (format version " + std::to_string(version) +
           "); this version reads format version " + std::to_string(DECISIONS_FORMAT_VERSION) +
           " only. Nothing was imported.";
}
std::string damaged_section_message(std::string_view section) {
    return "The section \"" + std::string(section) + "\" of this file is damaged, so nothing was imported.";
}

// Returns nothing when the path can be used. Decisions and whitelist records share this test, so a
// change here applies to both.
std::optional<std::string> refused_path_reason(std::string_view path) {
    if (path.empty()) return "the path is empty";
    if (!valid_utf8(path)) return "the path is not valid text";
    if (!safe_in_quotes(path) || holds_control(path))
        return "the path contains a double quote or a control character, so no firewall rule can name it";
    return std::nullopt;
}

// Gives either a file or a message, never both. Individual refusals do not count as failure: they
// travel inside the file.
ReadResult read_decisions(std::string_view text) {
    ConfigMap top;
    try {
        top = config_json::parse(text);
    } catch (const config_json::JsonError& failure) {
        return {std::nullopt, not_json_message(failure.what())};
    }
    const ConfigMap* format = section_member(top, FORMAT_MEMBER);
    const ConfigMap* version = section_member(top, VERSION_MEMBER);
    // The type is checked before the number is read, so a version given as text or as 1.5 is
    // answered as a file of another kind. Zero and negative versions get the same answer; only a
    // number above the supported one gets the message about a newer version.
    if (!format || *format != DECISIONS_FORMAT || !version || !version->is_number_integer() ||
        version->get<long long>() < 1)
        return {std::nullopt, std::string(NOT_DECISIONS_MESSAGE)};
    if (version->get<long long>() > DECISIONS_FORMAT_VERSION)
        return {std::nullopt, newer_version_message(version->get<long long>())};

    DecisionsFile file;
    FileReader reader(file);
    // Stands in for a section the file lacks, which thus counts as empty and not as damaged. It
    // has to live as long as the pointers that `section` returns.
    const ConfigMap empty = ConfigMap::object();
    const auto section = [&](std::string_view name) {
        const ConfigMap* found = section_member(top, name);
        return found ? found : &empty;
    };
    // The first damaged section ends the reading, and what was gathered until then is dropped with
    // `file`, so a caller does not see a partly read import.
    if (!reader.decisions(*section(DECISIONS_MEMBER))) return {std::nullopt, damaged_section_message(DECISIONS_MEMBER)};
    if (!reader.whitelist(*section(WHITELIST_MEMBER))) return {std::nullopt, damaged_section_message(WHITELIST_MEMBER)};
    if (!reader.sites(*section(SITES_MEMBER))) return {std::nullopt, damaged_section_message(SITES_MEMBER)};
    if (!reader.settings(*section(SETTINGS_MEMBER))) return {std::nullopt, damaged_section_message(SETTINGS_MEMBER)};
    return {std::move(file), {}};
}

ReadResult read_decisions_file(const std::string& path) {
    const files::BoundedRead read = files::read_bounded(path, DECISIONS_FILE_SIZE_LIMIT);
    // Tested before the missing bytes, so that a file over the limit gets its own message and not
    // the general one.
    if (read.too_large) return {std::nullopt, std::string(TOO_LARGE_MESSAGE)};
    if (!read.bytes) return {std::nullopt, std::string(FILE_NOT_READ_MESSAGE)};
    return read_decisions(*read.bytes);
}

std::optional<std::string> write_user_file(const std::string& path, const std::string& text) {
    return files::atomic_replace(path, path + ".tmp_varto", text);
}

// Leaves the map unchanged and knows no mode: added and changed entries apply to Merge and Replace
// alike, the removed ones to Replace only.
ImportPreview preview_import(const ConfigMap& data, const DecisionsFile& file) {
    ImportPreview preview;
    count_decisions(data, file, preview);
    count_whitelist(data, file, preview);
    count_sites(text_list(data, DOMAINS_KEY), file.domains, preview);
    count_sites(text_list(data, KEYWORDS_KEY), file.keywords, preview);
    return preview;
}

std::string preview_text(const ImportPreview& preview) {
    std::string text = "Adds " + count_text(preview.added, "decision", "decisions") + ", changes " +
                       std::to_string(preview.changed) + ", leaves " + std::to_string(preview.unchanged) +
                       " as they are; adds " + count_text(preview.sites_added, "site", "sites");
    // The second line appears only when Replace would cost the user something, so without removals
    // the text stays a single line.
    if (preview.removed > 0 || preview.sites_removed > 0) {
        text += "\nReplace would also remove " + count_text(preview.removed, "decision", "decisions") + " and " +
                count_text(preview.sites_removed, "site", "sites") + " that the file does not hold.";
    }
    return text;
}

// Merge keeps what the file does not mention, while Replace makes the decision maps, the whitelist
// and the site lists equal to the file. It works on the map directly, so the caller has to keep
// other threads away from it meanwhile.
void apply_import(ConfigMap& data, const DecisionsFile& file, ImportMode mode) {
    for (const DecisionMapName& name : DECISION_MAPS) {
        const ConfigMap* incoming = section_member(file.decisions, name.file_name);
        const ConfigMap none = ConfigMap::object();
        // Looking up a missing key creates it as null; both branches below then turn it into an
        // object. The reference must not be kept past this round, as the next lookup may add a key
        // and move the members.
        ConfigMap& target = data[std::string(name.config_key)];
        if (mode == ImportMode::Replace) target = incoming ? *incoming : none;
        else if (incoming) merge_decisions(target, *incoming);
    }
    ConfigMap& whitelist = data[std::string(WHITELIST_KEY)];
    if (mode == ImportMode::Replace || !whitelist.is_object()) whitelist = ConfigMap::object();
    // In a merge, a record of the same name is overwritten as a whole; its members are not
    // combined with the stored ones.
    for (auto it = file.whitelist.begin(); it != file.whitelist.end(); ++it) whitelist[it.key()] = it.value();
    if (mode == ImportMode::Replace) {
        data[std::string(DOMAINS_KEY)] = file.domains;
        data[std::string(KEYWORDS_KEY)] = file.keywords;
    } else {
        merge_list(data, DOMAINS_KEY, file.domains);
        merge_list(data, KEYWORDS_KEY, file.keywords);
    }
    // Settings are treated alike in both modes: those in the file overwrite the stored ones, and
    // those it lacks stay as they are, even with Replace.
    for (auto it = file.settings.begin(); it != file.settings.end(); ++it) data[it.key()] = it.value();
}

// Repeats the counts of the preview it is given and does not look at the map, so it needs the
// preview taken from the map as it was before the import.
std::string import_report(const ImportPreview& preview, ImportMode mode, const std::vector<RefusedEntry>& refused) {
    std::string text = std::string(mode == ImportMode::Replace ? "Replaced" : "Merged") + ": added " +
                       count_text(preview.added, "decision", "decisions") + ", changed " + std::to_string(preview.changed) +
                       ", left " + std::to_string(preview.unchanged) + " as they were";
    if (mode == ImportMode::Replace) text += ", removed " + std::to_string(preview.removed);
    text += "; added " + count_text(preview.sites_added, "site", "sites");
    if (mode == ImportMode::Replace) text += ", removed " + std::to_string(preview.sites_removed);
    text += ".";
    if (refused.empty()) return text;
    text += "\n\nRefused " + count_text(refused.size(), "entry", "entries") + ":";
    for (std::size_t i = 0; i < refused.size() && i < REPORTED_REFUSALS; ++i)
        text += "\n- " + refused[i].where + " " + refused[i].value + ": " + refused[i].reason;
    if (refused.size() > REPORTED_REFUSALS) text += "\n... and " + std::to_string(refused.size() - REPORTED_REFUSALS) + " more";
    return text;
}

}  // namespace varto::transfer
