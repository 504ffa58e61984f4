/*
 * Checks the app scanner against a registry and a folder tree held in memory, so that each test
 * decides which uninstall entries and files exist. The fixture writes entries into the fake
 * registry, runs a scan and compares the returned records, whose order is part of what is checked.
 * Path cleaning and the choice of a folder's program are also called directly, and one test makes
 * that choice on real files. The asynchronous tests take their result from a callback and wait for
 * it on a condition variable; the one about the time-out holds the scan back with a gate inside
 * the registry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "core/services/app_scanner/app_scanner.h"
#include "fakes/fake_registry.h"
#include "platform/text.h"
#include "unit/own_temp_folder.h"

namespace varto {
namespace {

using testing::FakeRegistry;
using testing::FakeValueKinds;

// Holds the same text as HKCU_UNINSTALL; the RegRoot passed beside the path decides which of the
// two places is meant.
const std::string HKLM_UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string WOW_UNINSTALL = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string HKCU_UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Files and folders held in memory; a folder lists its entries in the order given.
// As on Windows, a folder path may end in a separator.
class FolderTreeMemory : public files::FileSystem {
public:
    // File contents play no part in these tests: a read finds nothing, and a replace leaves the
    // tree as it is.
    std::optional<std::string> read_all(const std::string&) override { return std::nullopt; }
    std::optional<std::string> atomic_replace(const std::string&, const std::string&, const std::string&) override {
        return std::string("read-only");
    }
    // Files match by their exact text, letter case included, while folders match after trailing
    // separators are dropped.
    bool exists(const std::string& path) override { return file_set.count(path) > 0 || folders.count(bare(path)) > 0; }
    bool is_directory(const std::string& path) override { return folders.count(bare(path)) > 0; }
    // An unlistable or unknown folder gives no value, whereas a known folder without entries gives
    // an empty list. The unlistable set is asked first, so a path can still count as a directory
    // and yet refuse to be listed.
    std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
        if (unlistable.count(bare(path))) return std::nullopt;
        const auto found = folders.find(bare(path));
        if (found == folders.end()) return std::nullopt;
        return found->second;
    }
    bool is_link(const std::string&) override { return false; }

    // A folder with these entries; each entry is also a file in it.
    void folder(const std::string& path, std::vector<std::string> entries) {
        // This loop has to come before the move below, which hands the names over to the map.
        for (const auto& name : entries) file_set.insert(bare(path) + "\\" + name);
        folders[bare(path)] = std::move(entries);
    }
    // Drops all trailing separators, so "C:\E\" and "C:\E" share the key "C:\E". Text made of
    // separators alone ends up empty.
    static std::string bare(std::string path) {
        while (!path.empty() && path.back() == '\\') path.pop_back();
        return path;
    }

    // Tests also insert here directly: such a file exists, but no folder listing shows it.
    std::set<std::string> file_set;
    std::map<std::string, std::vector<std::string>> folders;
    // Paths go in without a trailing separator, because list_dir looks them up in that form.
    std::set<std::string> unlistable;
};

// The values of one uninstall key. An empty optional writes no value at all, which differs from an
// empty text. The tests fill this by position, so the order of the fields must stay as it is.
struct Entry {
    std::optional<std::string> display_name;
    std::optional<std::string> publisher;
    std::optional<std::string> install_location;
    std::optional<std::string> display_icon;
    std::optional<std::uint32_t> system_component;
};

class AppScannerTest : public ::testing::Test {
protected:
    // Sets the key by itself first, so that its presence does not hang on which of the optional
    // values follow.
    void seed(RegRoot root, RegView view, const std::string& parent, const std::string& subkey, const Entry& e) {
        const std::string key = parent + "\\" + subkey;
        registry.set(root, view, key);
        if (e.display_name) registry.set(root, view, key, "DisplayName", *e.display_name);
        if (e.publisher) registry.set(root, view, key, "Publisher", *e.publisher);
        if (e.install_location) registry.set(root, view, key, "InstallLocation", *e.install_location);
        if (e.display_icon) registry.set(root, view, key, "DisplayIcon", *e.display_icon);
        if (e.system_component) registry.set_dword(root, view, key, "SystemComponent", *e.system_component);
    }
    void machine(const std::string& subkey, const Entry& e) {
        seed(RegRoot::LocalMachine, RegView::Bits64, HKLM_UNINSTALL, subkey, e);
    }
    // Keeps the order in which the scanner returns its records, so a comparison with this list
    // checks the sorting too.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& record : scanner.get_installed_applications()) out.push_back(record.name);
        return out;
    }

    // The scanner and the value kinds are constructed from the members above them, so this order
    // of declaration matters. Tests add their entries after the scanner exists, since it reads the
    // registry when a scan is asked for.
    FakeRegistry registry;
    FolderTreeMemory fs;
    FakeValueKinds kinds{registry};
    AppScanner scanner{registry, fs, kinds};
};

// The first entry shows the tidying: blanks around name and publisher go, and the quotes around
// the folder go while its last separator stays. That separator is not doubled when the program's
// name is joined on, and unins000.exe is passed over for editor.exe. A publisher that is missing
// or blank becomes "Unknown".
TEST_F(AppScannerTest, ReadsAllThreeRootsAndBuildsRecords) {
    fs.folder("C:\\Program Files\\Editor", {"unins000.exe", "editor.exe", "readme.txt"});
    fs.folder("C:\\Program Files (x86)\\Old Tool", {"old.exe"});
    machine("Editor", {"  Editor Pro  ", "  Maker Ltd ", "\"C:\\Program Files\\Editor\\\"", std::nullopt, {}});
    seed(RegRoot::LocalMachine, RegView::Bits64, WOW_UNINSTALL, "OldTool",
         {"Old Tool", std::nullopt, "C:\\Program Files (x86)\\Old Tool", std::nullopt, {}});
    seed(RegRoot::CurrentUser, RegView::Default, HKCU_UNINSTALL, "{1234}", {"chat app", "   ", std::nullopt, std::nullopt, {}});

    const std::vector<AppRecord> expected = {
        {"chat app", "Unknown", "", "", true},
        {"Editor Pro", "Maker Ltd", "C:\\Program Files\\Editor\\", "C:\\Program Files\\Editor\\editor.exe", true},
        {"Old Tool", "Unknown", "C:\\Program Files (x86)\\Old Tool", "C:\\Program Files (x86)\\Old Tool\\old.exe", true},
    };
    EXPECT_EQ(scanner.get_installed_applications(), expected);
}

TEST_F(AppScannerTest, EntriesOfThe32BitViewAreNotReadTwice) {
    // The machine-wide roots are read through the 64-bit view; the 32-bit programs'
    // entries are reached by the Wow6432Node path, never by redirection.
    seed(RegRoot::LocalMachine, RegView::Bits32, HKLM_UNINSTALL, "Redirected", {"Seen Through Redirection", {}, {}, {}, {}});
    machine("Real", {"Real App", {}, {}, {}, {}});
    EXPECT_EQ(names(), std::vector<std::string>{"Real App"});
}

// A name needs at least two characters once its outer blanks are gone: " Ok " stays as "Ok", "X"
// drops out. A SystemComponent of 1 hides an entry, a 0 does not.
TEST_F(AppScannerTest, SkipsSystemComponentsAndUnusableNames) {
    machine("a", {"Hidden Runtime", {}, {}, {}, 1u});
    machine("b", {"Shown Runtime", {}, {}, {}, 0u});
    machine("c", {"X", {}, {}, {}, {}});
    machine("d", {"   ", {}, {}, {}, {}});
    machine("e", {"", {}, {}, {}, {}});
    machine("f", {std::nullopt, "Publisher Only", {}, {}, {}});
    machine("g", {"\xC3\x84", {}, {}, {}, {}});  // one character in two bytes
    machine("h", {" Ok ", {}, {}, {}, {}});
    EXPECT_EQ(names(), (std::vector<std::string>{"Ok", "Shown Runtime"}));
}

// Goes through four values with two wrong types each, which makes eight broken entries beside a
// good one. A single value of the wrong type drops the whole entry, even when it is the publisher
// or the icon.
TEST_F(AppScannerTest, AnEntryWithATextValueOfAnotherTypeIsSkipped) {
    machine("fine", {"Fine Tool", "Maker", {}, {}, {}});
    for (const std::string value : {"DisplayName", "Publisher", "InstallLocation", "DisplayIcon"}) {
        for (const bool as_dword : {true, false}) {
            const std::string subkey = value + (as_dword ? "-dword" : "-other");
            // Every text value is written properly first, so that the one changed below is the
            // only thing wrong with the entry.
            machine(subkey, {"Broken " + subkey, "Maker", "C:\\Apps", "C:\\Apps\\b.exe", {}});
            const std::string key = HKLM_UNINSTALL + "\\" + subkey;
            if (as_dword) {
                // Replaces the text just written under the same value name with a number.
                registry.set_dword(RegRoot::LocalMachine, RegView::Bits64, key, value, 1);
            } else {
                // Here the text stays in the registry and only its reported kind changes. The set
                // holds key and value name joined by a bar, in lower case.
                kinds.other.insert(ascii_lower(key + "|" + value));
            }
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Fine Tool"}));
}

// The first entry's folder is not in the tree, so it has no executable and takes tool.exe from the
// second. The third comes too late, as the gap is already filled. Publisher and install location
// remain those of the first entry.
TEST_F(AppScannerTest, ASecondEntryOfTheSameNameOnlyFillsAMissingExecutable) {
    fs.folder("C:\\Apps\\Tool", {"tool.exe"});
    fs.folder("C:\\Apps\\Tool2", {"tool2.exe"});
    machine("1", {"Tool", "First Maker", "C:\\Apps\\Empty", {}, {}});
    machine("2", {"Tool", "Second Maker", "C:\\Apps\\Tool", {}, {}});
    machine("3", {"Tool", "Third Maker", "C:\\Apps\\Tool2", {}, {}});
    const std::vector<AppRecord> expected = {{"Tool", "First Maker", "C:\\Apps\\Empty", "C:\\Apps\\Tool\\tool.exe", true}};
    EXPECT_EQ(scanner.get_installed_applications(), expected);
}

TEST_F(AppScannerTest, TheIconIsTheExecutableOnlyWhenItIsAnExistingExe) {
    fs.folder("C:\\Apps\\Paint", {"unins000.exe", "paint.exe"});
    // Lies in a subfolder that the listing of C:\Apps\Paint does not show, so a result with this
    // path must come from the icon and not from the folder search.
    fs.file_set.insert("C:\\Apps\\Paint\\bin\\Paint.EXE");
    fs.file_set.insert("C:\\Apps\\Paint\\paint.ico");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"C:\\Apps\\Paint\\bin\\Paint.EXE\",0", "C:\\Apps\\Paint\\bin\\Paint.EXE"},
        {"C:\\Apps\\Paint\\bin\\Paint.EXE", "C:\\Apps\\Paint\\bin\\Paint.EXE"},
        {"C:\\Apps\\Paint\\paint.ico", "C:\\Apps\\Paint\\paint.exe"},  // an icon file: the folder is searched
        {"C:\\Apps\\Paint\\gone.exe,1", "C:\\Apps\\Paint\\paint.exe"},  // no such file
    };
    for (const auto& [icon, executable] : cases) {
        // A registry of its own for each case keeps the icon of the case before out of the scan;
        // the folder tree is the same for all.
        FakeRegistry fresh;
        FakeValueKinds fresh_kinds(fresh);
        AppScanner local(fresh, fs, fresh_kinds);
        fresh.set(RegRoot::LocalMachine, RegView::Bits64, HKLM_UNINSTALL + "\\Paint", "DisplayName", "Paint");
        fresh.set(RegRoot::LocalMachine, RegView::Bits64, HKLM_UNINSTALL + "\\Paint", "InstallLocation", "C:\\Apps\\Paint");
        fresh.set(RegRoot::LocalMachine, RegView::Bits64, HKLM_UNINSTALL + "\\Paint", "DisplayIcon", icon);
        const auto records = local.get_installed_applications();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].executable, executable) << icon;
    }
}

// "editor" and "Editor" both stay in the list, so entries count as the same program only when the
// letter case of their names agrees too. For sorting they are equal, and "editor" comes first
// because it was found first.
TEST_F(AppScannerTest, SortsWithoutRegardToLetterCaseKeepingTheOrderFoundForEqualNames) {
    machine("1", {"editor", {}, {}, {}, {}});
    machine("2", {"Zip Tool", {}, {}, {}, {}});
    machine("3", {"Editor", {}, {}, {}, {}});
    machine("4", {"alpha", {}, {}, {}, {}});
    machine("5", {"\xC3\x84rger Tool", {}, {}, {}, {}});  // A-umlaut: after every ASCII letter
    machine("6", {"\xC3\xA4rger Tool", {}, {}, {}, {}});
    machine("7", {"Beta", {}, {}, {}, {}});
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Beta", "editor", "Editor", "Zip Tool", "\xC3\x84rger Tool",
                                                 "\xC3\xA4rger Tool"}));
}

// Outer blanks go first, then quotes of either kind, even one pair inside the other. What follows
// a comma is cut off as an icon number unless the whole text names an existing file.
// C:\x,y\tool.exe is not in the tree and therefore shrinks to "C:\x".
TEST_F(AppScannerTest, CleansPaths) {
    fs.file_set.insert("C:\\a,b\\tool.exe");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   ", ""},
        {"C:\\Tools\\", "C:\\Tools\\"},
        {"  \"C:\\Program Files\\App\\app.exe\"  ", "C:\\Program Files\\App\\app.exe"},
        {"'C:\\App'", "C:\\App"},
        {"\"'C:\\App'\"", "C:\\App"},
        {"\"C:\\App\\app.exe\",0", "C:\\App\\app.exe"},
        {"C:\\App\\app.exe,-101", "C:\\App\\app.exe"},
        {"C:\\a,b\\tool.exe", "C:\\a,b\\tool.exe"},  // the whole text names a file: the comma stays
        {"C:\\x,y\\tool.exe", "C:\\x"},
    };
    for (const auto& [raw, cleaned] : cases) EXPECT_EQ(scanner._clean_path(raw), cleaned) << raw;
}

// The first .exe that is not an installer, updater, crash reporter or the like wins, and the
// ending matches in any letter case. If there are only such programs, the first of them is taken
// rather than none, as with setup.exe in C:\B.
TEST_F(AppScannerTest, FindsTheMainExecutableOfAFolder) {
    fs.folder("C:\\A", {"unins000.exe", "Editor.EXE"});
    fs.folder("C:\\B", {"setup.exe"});
    fs.folder("C:\\C", {"CrashReporter.exe", "AutoUpdate.exe", "helper.exe", "Setup64.exe"});
    fs.folder("C:\\D", {"readme.txt", "data"});
    fs.folder("C:\\E\\", {"b.exe", "a.exe"});
    fs.folder("C:\\F", {"tool.exe.config", "Tool.Exe"});
    fs.folder("C:\\G", {"x.exe"});
    // C:\G holds a program but cannot be listed. That gives an empty text, just as a missing
    // folder does.
    fs.unlistable.insert("C:\\G");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\A", "C:\\A\\Editor.EXE"},
        {"C:\\B", "C:\\B\\setup.exe"},
        {"C:\\C", "C:\\C\\CrashReporter.exe"},  // all unwelcome: the first one
        {"C:\\D", ""},
        {"C:\\E\\", "C:\\E\\b.exe"},  // the listing's order, one separator
        {"C:\\F", "C:\\F\\Tool.Exe"},
        {"C:\\G", ""},
        {"C:\\Missing", ""},
        {"", ""},
    };
    for (const auto& [folder, executable] : cases) EXPECT_EQ(scanner.find_exe_in_dir(folder), executable) << folder;
}

// Runs the native file system on real files, then lets the scanner search through it, so the
// in-memory tree's answers can be held against real ones.
TEST(AppScannerFiles, FindsTheExecutableInARealFolder) {
    namespace stdfs = std::filesystem;
    const stdfs::path dir = varto::testing::own_temp_folder("varto_apps");
    // Clears what an earlier run under the same process id may have left, which would otherwise
    // show up in the listing.
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "sub");
    // The folder "sub" has to exist by now, as opening a stream does not create folders. Each
    // temporary stream closes its file at the end of the statement.
    for (const char* name : {"unins000.exe", "Editor.EXE", "sub/inner.exe"}) std::ofstream(dir / name) << "MZ";

    files::NativeFileSystem native;
    EXPECT_TRUE(native.exists((dir / "Editor.EXE").string()));
    EXPECT_FALSE(native.exists((dir / "none.exe").string()));
    EXPECT_FALSE(native.exists((dir / "none" / "x.exe").string()));
    EXPECT_TRUE(native.is_directory(dir.string()));
    EXPECT_FALSE(native.is_directory((dir / "Editor.EXE").string()));
    auto listed = native.list_dir(dir.string());
    ASSERT_TRUE(listed.has_value());
    // The operating system promises no order for a listing. Sorted by bytes, the capital "E" comes
    // before the small letters. The list names "sub" but not inner.exe, because a listing does not
    // descend.
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed, (std::vector<std::string>{"Editor.EXE", "sub", "unins000.exe"}));
    EXPECT_EQ(native.list_dir((dir / "none").string()), std::nullopt);

    FakeRegistry registry;
    FakeValueKinds kinds(registry);
    AppScanner scanner(registry, native, kinds);
    // Program paths are joined as Windows paths, whatever the host.
    EXPECT_EQ(scanner.find_exe_in_dir(dir.string()), dir.string() + "\\Editor.EXE");
    stdfs::remove_all(dir);
}

// ---- Scanning in the background --------------------------------------------------

// Collects the callback's one call.
struct Outcome {
    // Guards calls and records, which the callback may write on another thread while the test
    // waits.
    std::mutex lock;
    std::condition_variable arrived;
    int calls = 0;
    std::vector<AppRecord> records;

    // The returned function keeps a pointer to this object, so the object must outlive the call.
    AppScanner::ScanCallback callback() {
        return [this](std::vector<AppRecord> result) {
            const std::lock_guard guard(lock);
            records = std::move(result);
            ++calls;
            arrived.notify_all();
        };
    }
    bool wait_for_call() {
        std::unique_lock guard(lock);
        // The condition is checked before waiting, so a call that came earlier is not missed.
        // Gives false after 20 seconds without one.
        return arrived.wait_for(guard, std::chrono::seconds(20), [&] { return calls > 0; });
    }
};

TEST_F(AppScannerTest, ScanAsyncHandsTheResultToTheCallback) {
    machine("b", {"Beta", {}, {}, {}, {}});
    machine("a", {"alpha", {}, {}, {}, {}});
    Outcome outcome;
    scanner.scan_async(outcome.callback());
    ASSERT_TRUE(outcome.wait_for_call());
    const std::lock_guard guard(outcome.lock);
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(outcome.records[0].name, "alpha");
    EXPECT_EQ(outcome.records[1].name, "Beta");
}

// A registry whose first root listing waits until the test lets it go.
class GatedRegistry : public FakeRegistry {
public:
    std::vector<std::string> subkeys(RegRoot root, RegView view, const std::string& key) override {
        {
            // The lock is let go at the end of this block, so it is not held during the listing
            // itself.
            std::unique_lock guard(gate_lock);
            opened.wait(guard, [&] { return open; });
        }
        auto names = FakeRegistry::subkeys(root, view, key);
        const std::lock_guard guard(gate_lock);
        // Counted after the listing is done, so that a waiter who sees the number knows that many
        // have finished.
        ++listings;
        opened.notify_all();
        return names;
    }
    void release() {
        const std::lock_guard guard(gate_lock);
        open = true;
        // Wakes all waiters, because one condition variable serves both the gate and the count of
        // listings.
        opened.notify_all();
    }
    // The count runs on since the registry was made, so a caller adds what it wants to the number
    // it saw before.
    bool wait_for_listings(int count) {
        std::unique_lock guard(gate_lock);
        return opened.wait_for(guard, std::chrono::seconds(20), [&] { return listings >= count; });
    }

    std::mutex gate_lock;
    std::condition_variable opened;
    bool open = false;
    int listings = 0;
};

TEST(AppScannerAsync, AtTheTimeOutTheCallbackGetsAnEmptyListAndTheLateResultIsDropped) {
    // Never destroyed: the detached worker may still be reading them when the test, or
    // the whole test program, has ended.
    static GatedRegistry& registry = *new GatedRegistry;
    static FolderTreeMemory& fs = *new FolderTreeMemory;
    // Without this entry a late result would be empty as well and could not be told from the
    // time-out's empty list.
    registry.set(RegRoot::CurrentUser, RegView::Default, HKCU_UNINSTALL + "\\app", "DisplayName", "Late App");
    int listings_before = 0;
    {
        // The registry outlives a repetition of the test, so the gate may still be open and the
        // count above zero. The count is noted here to wait for three further listings.
        const std::lock_guard guard(registry.gate_lock);
        registry.open = false;  // closed again when the test is repeated
        listings_before = registry.listings;
    }
    static FakeValueKinds& kinds = *new FakeValueKinds(registry);
    AppScanner scanner(registry, fs, kinds);
    Outcome outcome;
    // With no time allowed and the gate closed, the scan cannot finish first, so the call awaited
    // below is the time-out's.
    scanner.scan_async(outcome.callback(), std::chrono::duration<double>(0.0));
    ASSERT_TRUE(outcome.wait_for_call());
    registry.release();
    ASSERT_TRUE(registry.wait_for_listings(listings_before + 3));  // the worker has read all three roots
    const std::lock_guard guard(outcome.lock);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.records.empty());
}

}  // namespace
}  // namespace varto
