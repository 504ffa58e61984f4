/*
 * Builds a name-sorted list of installed programs from the registry's uninstall entries, pairing
 * each with an executable where one can be found. get_installed_applications walks the roots in
 * order, read_subkey turns a subkey into a record or rejects it, and path cleaning and the folder
 * search supply the executable. Entries with the same name are merged before the sort. scan_async
 * runs that scan on one detached thread while another waits with a time limit; the two share a
 * small locked state that lives until both have let go of it.
 */
#include "core/services/app_scanner/app_scanner.h"

#include <algorithm>
#include <exception>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

std::string strip_char(std::string_view text, char c) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == c) ++b;
    while (e > b && text[e - 1] == c) --e;
    return std::string(text.substr(b, e - b));
}

// Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The length test comes first because `size() - 4` would wrap around for a shorter name.
bool ends_with_exe(std::string_view name) {
    return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".exe";
}

// Thrown while reading one entry; the scan skips that entry.
struct UnreadableEntry : std::exception {
    const char* what() const noexcept override { return "a value of an unexpected type"; }
};

// Lower-cases one UTF-16 unit by fixed offsets or, where capital and small letters alternate, by
// parity. Units outside these ranges, surrogate halves included, come back unchanged, so the text
// keeps its length.
char16_t lower_char(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;  // Latin-1, but not the multiplication sign
    // Here the capital is the even one of a pair: 0x100 becomes 0x101. The gaps between the ranges
    // leave out 0x130, 0x131 and 0x138, which do not follow that pattern.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c % 2 == 0) ? c + 1 : c;
    // In these two ranges the parity is reversed: 0x139 becomes 0x13A.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}

}  // namespace

AppScanner::AppScanner(Registry& registry, files::FileSystem& file_system, RegistryValueKinds& kinds)
    : registry_(registry), files_(file_system), kinds_(kinds) {}

std::string AppScanner::sort_key(std::string_view name) {
    std::u16string wide = utf8_to_utf16(name);
    for (char16_t& c : wide) c = lower_char(c);
    // UTF-8 bytes compare in code point order.
    return utf16_to_utf8(wide);
}

std::string AppScanner::_clean_path(const std::string& path_str) const {
    if (path_str.empty()) return {};
    std::string path = strip_char(strip_char(trim(path_str), '"'), '\'');
    const std::size_t comma = path.find(',');
    // The cut is made only if the whole text names nothing on disk, so an existing path with a
    // comma in it survives. For `"C:\A\a.exe",0` the first strip removes the leading quote, the
    // cut drops `,0`, and the second strip removes the quote that the index had shielded.
    if (comma != std::string::npos && !files_.exists(path)) path = strip_char(path.substr(0, comma), '"');
    return path;
}

std::string AppScanner::find_exe_in_dir(const std::string& directory) const {
    try {
        if (directory.empty() || !files_.is_directory(directory)) return {};
        const auto entries = files_.list_dir(directory);
        if (!entries) return {};
        std::vector<std::string> executables;
        std::copy_if(entries->begin(), entries->end(), std::back_inserter(executables), ends_with_exe);
        if (executables.empty()) return {};
        // Takes the first executable in listing order without an unwelcome word: of unins000.exe
        // and App.exe it is App.exe. If every name has such a word, the first of them is used.
        const auto welcome = std::find_if(executables.begin(), executables.end(), [](const std::string& name) {
            const std::string lower = winpath::lower(name);
            return std::none_of(UNWELCOME_EXE_WORDS.begin(), UNWELCOME_EXE_WORDS.end(),
                                [&](std::string_view word) { return lower.find(word) != std::string::npos; });
        });
        return winpath::join(directory, welcome != executables.end() ? *welcome : executables.front());
    } catch (const std::exception&) {
        // A folder that cannot be read costs the record its executable, not its place in the list.
        return {};
    }
}

// Returns false for an entry that should not be listed and throws for one that cannot be read;
// `record` is assigned only at the end, so in both cases it stays untouched.
bool AppScanner::read_subkey(const UninstallRoot& root, const std::string& subkey, AppRecord& record) const {
    const std::string key = winpath::join(root.key, subkey);
    // A text value stored with another type makes the entry unreadable, not empty.
    const auto read = [&](const char* value) -> std::optional<std::string> {
        const RegValueKind kind = kinds_.value_kind(root.root, root.view, key, value);
        if (kind == RegValueKind::Missing) return std::nullopt;
        if (kind != RegValueKind::Text) throw UnreadableEntry();
        return registry_.read_string(root.root, root.view, key, value);
    };

    const auto display_name = read("DisplayName");
    if (!display_name) return false;
    const std::string name = trim(*display_name);
    // Counted after trimming and in characters: a lone "é" is two bytes but one character, and is
    // rejected.
    if (character_count(name) < 2) return false;
    if (registry_.read_dword(root.root, root.view, key, "SystemComponent") == 1u) return false;

    const std::string publisher = trim(read("Publisher").value_or("Unknown"));
    const auto location = read("InstallLocation");
    const auto icon = read("DisplayIcon");
    const std::string install_location = location ? _clean_path(*location) : std::string();
    const std::string icon_path = icon ? _clean_path(*icon) : std::string();

    std::string executable;
    // The icon wins if it is itself an existing .exe. An .ico or .dll icon falls through to the
    // folder search.
    if (ends_with_exe(icon_path) && files_.exists(icon_path)) {
        executable = icon_path;
    } else if (!install_location.empty() && files_.is_directory(install_location)) {
        executable = find_exe_in_dir(install_location);
    }

    // A missing publisher was replaced when read; this second test catches one that was blank and
    // became empty by trimming.
    record = AppRecord{name, publisher.empty() ? "Unknown" : publisher, install_location, executable, true};
    return true;
}

std::vector<AppRecord> AppScanner::get_installed_applications() const {
    std::vector<AppRecord> records;
    std::unordered_map<std::string, std::size_t> by_name;
    for (const UninstallRoot& root : UNINSTALL_ROOTS) {
        for (const std::string& subkey : registry_.subkeys(root.root, root.view, std::string(root.key))) {
            AppRecord record;
            try {
                if (!read_subkey(root, subkey, record)) continue;
            } catch (const std::exception&) {
                continue;  // one broken entry costs only itself
            }
            // Maps the name to the index the record is about to get. An index stays valid when
            // push_back moves the records elsewhere, which a pointer would not. Names match
            // exactly, so "App" and "app" remain two records.
            const auto [found, added] = by_name.try_emplace(record.name, records.size());
            if (added) {
                records.push_back(std::move(record));
            } else if (AppRecord& first = records[found->second]; first.executable.empty()) {
                first.executable = record.executable;  // the first entry keeps its publisher and location
            }
        }
    }
    std::vector<std::pair<std::string, AppRecord>> keyed;
    keyed.reserve(records.size());
    // Each key is computed once here rather than at every comparison. std::move is only a cast, so
    // sort_key still reads an intact name before the pair takes the record over.
    for (AppRecord& record : records) keyed.emplace_back(sort_key(record.name), std::move(record));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    records.clear();
    for (auto& entry : keyed) records.push_back(std::move(entry.second));
    return records;
}

void AppScanner::scan_async(ScanCallback callback, std::chrono::duration<double> timeout) const {
    struct Scan {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::vector<AppRecord> result;
    };
    // Shared ownership, because after a time-out the worker may still write its result when the
    // waiting thread is long gone.
    const auto scan = std::make_shared<Scan>();
    // The worker gets a copy, so this AppScanner may be destroyed during the scan; the copy still
    // refers to the same registry and file system.
    const AppScanner scanner = *this;
    try {
        std::thread([scan, scanner] {  // "AppScanWorker"
            std::vector<AppRecord> result;
            try {
                result = scanner.get_installed_applications();
            } catch (const std::exception& error) {
                diagnostics::line() << "[ERROR] app scan: " << error.what();
                result.clear();
            }
            const std::lock_guard<std::mutex> guard(scan->lock);
            scan->result = std::move(result);
            scan->done = true;
            scan->finished.notify_all();
        }).detach();
    } catch (const std::exception& error) {
        diagnostics::line() << "[ERROR] app scan: worker not started: " << error.what();
        const std::lock_guard<std::mutex> guard(scan->lock);
        // Marks the scan as ended with an empty result, so that the callback comes at once instead
        // of after the full time-out.
        scan->done = true;
    }
    auto report = [scan, timeout, callback = std::move(callback)] {  // "AppScanMonitor"
        std::vector<AppRecord> result;
        {
            std::unique_lock<std::mutex> guard(scan->lock);
            // The predicate is tested before waiting too, so a scan that ended earlier is not
            // missed. On a time-out `result` stays empty.
            if (scan->finished.wait_for(guard, timeout, [&] { return scan->done; })) result = scan->result;
        }
        // The lock is already released here, so a slow callback does not hold up the worker. An
        // exception leaving a thread function would end the process, hence the catch.
        try {
            callback(std::move(result));
        } catch (const std::exception& error) {
            diagnostics::line() << "[ERROR] app scan callback: " << error.what();
        }
    };
    try {
        // The thread receives a copy of `report`, which leaves the original usable in the handler
        // below.
        std::thread(report).detach();
    } catch (const std::exception& error) {
        diagnostics::line() << "[ERROR] app scan: monitor not started: " << error.what();
        // Without a second thread, the caller itself waits for the scan, for at most `timeout`,
        // and runs the callback.
        report();
    }
}

}  // namespace varto
