// The site blocker view of the real main program under Wine (the build with the
// simulated socket table, VartoFirewallSimNet.exe, which has no watchdog beside it),
// driven from outside as a user would: texts are put into its entries, its buttons are
// clicked, rows of its lists selected, its question answered. The prefix's own hosts
// file must carry the block and lose it again with every other byte as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "e2e_support.h"
#include "other_process_windows.h"
#include "platform/files.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::descendants;
using window_test::find_by_text;


// The user's own lines, with a byte that is not UTF-8 among them: all of it must come
// back unchanged.
const std::string USER_LINES =
    "# hosts of this machine (caf\xE9)\r\n127.0.0.1       localhost\r\n::1             localhost\r\n"
    "10.1.2.3        intranet.local\r\n";
const std::string BLOCK_START =
    "\r\n# ===== VARTO FIREWALL BLOCKED SITES START =====\r\n"
    "# Do not edit this block manually :  managed by Varto Firewall\r\n"
    "127.0.0.1  blocked.example\r\n127.0.0.1  www.blocked.example\r\n";
const std::string KEYWORD_LINES =
    "# Keyword-blocked domains (auto-generated)\r\n# Keywords active: casino\r\n"
    "# Note: keyword blocking requires DNS re-query after adding new entries.\r\n";
const std::string BLOCK_END = "# ===== VARTO FIREWALL BLOCKED SITES END =====\r\n";


int screen_top(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect.top;
}

// The descendants of `root` that `keep` selects, top to bottom on the screen.
template <typename Keep>
std::vector<HWND> from_top(HWND root, Keep keep) {
    std::vector<HWND> found;
    for (HWND child : descendants(root))
        if (keep(child)) found.push_back(child);
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) { return screen_top(a) < screen_top(b); });
    return found;
}

std::vector<HWND> with_text(HWND root, const std::wstring& text) {
    return from_top(root, [&](HWND child) { return window_test::text_of(child) == text; });
}

std::vector<HWND> of_class_from_top(HWND root, const std::wstring& window_class) {
    return from_top(root, [&](HWND child) { return window_test::class_of(child) == window_class; });
}

// The rows of a list box of the program (the system carries LB_GETTEXT across).
std::vector<std::string> rows_of(HWND list) {
    std::vector<std::string> rows;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT row = 0; row < count; ++row) {
        const auto length = SendMessageW(list, LB_GETTEXTLEN, row, 0);
        if (length < 0) break;
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const auto copied = SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()));
        text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
        rows.push_back(win32::narrow(text));
    }
    return rows;
}

// The prefix's hosts file is the machine's: its bytes go back when the test ends.
class SavedHostsFile {
public:
    explicit SavedHostsFile(std::string path) : path_(std::move(path)), saved_(files::read_all(path_)) {}
    ~SavedHostsFile() {
        if (saved_)
            write_text(path_, *saved_);
        else
            DeleteFileW(w(path_).c_str());
    }
    SavedHostsFile(const SavedHostsFile&) = delete;
    SavedHostsFile& operator=(const SavedHostsFile&) = delete;

private:
    std::string path_;
    std::optional<std::string> saved_;
};

std::string hosts_path() {
    wchar_t system[MAX_PATH] = L"";
    GetSystemDirectoryW(system, MAX_PATH);
    return win32::narrow(system) + "\\drivers\\etc\\hosts";
}

class SiteBlockerE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;

    void SetUp() override {
        const std::string problem = sim_.prepare();
        ASSERT_TRUE(problem.empty()) << problem;
        Win32Platform platform;
        ConfigManager config(platform.get());
        ASSERT_TRUE(config.modify([](ConfigMap& data) {
            data["mode"] = "allow_all";
            data["minimize_to_tray"] = false;
            data["widget_position"] = {{"visible", false}};
        }));
        ASSERT_TRUE(sandbox_.write_state(json{{"sockets", json::array()}}));
        ASSERT_TRUE(write_text(hosts_path(), USER_LINES));
    }
    void TearDown() override {
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
    }

    static std::string hosts() { return files::read_all(hosts_path()).value_or("<unreadable>"); }
    long long flushes() const { return sandbox_.state().value("flushdns", 0LL); }
    static std::vector<std::string> stored(const char* key) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        std::vector<std::string> entries;
        for (const ConfigMap& entry : config.snapshot().value(key, ConfigMap::array()))
            entries.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
        return entries;
    }

    // The click runs in the program before this returns (no PIN is set: no dialog).
    static void press(HWND button) {
        ASSERT_NE(button, nullptr);
        DWORD_PTR result = 0;
        ASSERT_TRUE(SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result));
    }
    static void type(HWND entry, const std::string& text) {
        DWORD_PTR result = 0;
        ASSERT_TRUE(SendMessageTimeoutW(entry, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w(text).c_str()),
                                        SMTO_ABORTIFHUNG, 10000, &result));
    }
    // The hosts file reaches `expected` and the resolver cache was flushed `flush_count`
    // times in all: the blocker's own flush and the view's after it. The file is read only
    // once both flushes are counted, after its write: Wine refuses to replace a file that
    // is open, so a read during the write would make the program's write fail.
    void expect_hosts(const std::string& expected, long long flush_count) {
        ASSERT_TRUE(wait_until([&] { return flushes() == flush_count && hosts() == expected; }, 30s))
            << "hosts:\n" << hosts() << "\nflushes: " << flushes();
    }
    static bool shows(HWND root, const std::string& text) { return find_by_text(root, w(text)) != nullptr; }
    // The main window of `program` showing the blocker's page, and the page's two entries
    // (domain, keyword) once it is drawn and laid out: the row of buttons at the bottom
    // is placed last, below the rest.
    static void open_page(const Program& program, HWND& main, std::vector<HWND>& entries) {
        ASSERT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));
        HWND nav = find_by_text(main, L"URL Blocker");
        ASSERT_NE(nav, nullptr);
        PostMessageW(nav, BM_CLICK, 0, 0);
        ASSERT_TRUE(wait_until(
            [&] {
                const HWND remove_all = find_by_text(main, L"Remove All Blocks");
                entries = of_class_from_top(main, L"Edit");
                const std::vector<HWND> lists = of_class_from_top(main, L"ListBox");
                return remove_all && entries.size() == 2 && lists.size() == 2 &&
                       screen_top(remove_all) > screen_top(lists[1]) && screen_top(lists[1]) > screen_top(entries[1]);
            },
            30s));
    }

    Sandbox sandbox_;
    SavedHostsFile saved_hosts_{hosts_path()};
};

TEST_F(SiteBlockerE2E, AddAndRemoveReachTheHostsFileAndRemoveAllLeavesTheRestAsItWas) {
    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    std::vector<HWND> entries;
    ASSERT_NO_FATAL_FAILURE(open_page(program, main, entries));
    const HWND domain_entry = entries[0];
    const HWND keyword_entry = entries[1];
    EXPECT_EQ(win32::narrow(edit_text(domain_entry)), "e.g. example.com");
    EXPECT_EQ(win32::narrow(edit_text(keyword_entry)), "e.g. gambling, torrent");
    const std::vector<HWND> removes = with_text(main, L"Remove Selected");
    const std::vector<HWND> lists = of_class_from_top(main, L"ListBox");
    ASSERT_EQ(removes.size(), 2u);
    ASSERT_EQ(lists.size(), 2u);
    const HWND add_domain = find_by_text(main, L"Add Domain");
    const HWND add_keyword = find_by_text(main, L"Add Keyword");

    // Still the example: nothing is added, saved or written.
    press(add_domain);
    EXPECT_TRUE(rows_of(lists[0]).empty());
    EXPECT_TRUE(stored("blocked_domains").empty());

    // A pasted address keeps its host name; the block appears after one blank line.
    type(domain_entry, "HTTPS://Blocked.Example:8080/some/path");
    press(add_domain);
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES + BLOCK_START + BLOCK_END, 2));
    EXPECT_EQ(rows_of(lists[0]), std::vector<std::string>{"blocked.example"});
    EXPECT_EQ(stored("blocked_domains"), std::vector<std::string>{"blocked.example"});
    EXPECT_TRUE(wait_until([&] { return shows(main, "OK: 1 domain(s) blocked via HOSTS file."); }, 10s));

    type(keyword_entry, " Casino ");
    press(add_keyword);
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES + BLOCK_START + KEYWORD_LINES + BLOCK_END, 4));
    EXPECT_EQ(rows_of(lists[1]), std::vector<std::string>{"casino"});
    RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(window_test::save_window_bmp(main, build_root() + "\\site_blocker.bmp"));

    SendMessageW(lists[1], LB_SETCURSEL, 0, 0);
    press(removes[1]);
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES + BLOCK_START + BLOCK_END, 6));
    EXPECT_TRUE(rows_of(lists[1]).empty());
    EXPECT_TRUE(stored("blocked_keywords").empty());

    SendMessageW(lists[0], LB_SETCURSEL, 0, 0);
    press(removes[0]);
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES, 8));
    EXPECT_TRUE(wait_until([&] { return shows(main, "OK: 0 domain(s) blocked via HOSTS file."); }, 10s));

    // The entries keep their text after an add: the same address once more, and a keyword.
    press(add_domain);
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES + BLOCK_START + BLOCK_END, 10));
    press(add_keyword);
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES + BLOCK_START + KEYWORD_LINES + BLOCK_END, 12));

    const HWND remove_all = find_by_text(main, L"Remove All Blocks");
    ASSERT_NE(remove_all, nullptr);
    PostMessageW(remove_all, BM_CLICK, 0, 0);
    HWND question = nullptr;
    ASSERT_TRUE(
        wait_until([&] { return (question = top_window(program.id(), L"Remove All Blocks")) != nullptr; }, 30s));
    EXPECT_TRUE(shows(question, "Remove all URL blocks from HOSTS file?"));
    PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
    EXPECT_TRUE(wait_until([&] { return shows(main, "All URL blocks removed."); }, 30s));
    ASSERT_NO_FATAL_FAILURE(expect_hosts(USER_LINES, 14));
    EXPECT_TRUE(rows_of(lists[0]).empty());
    EXPECT_TRUE(rows_of(lists[1]).empty());
    EXPECT_TRUE(stored("blocked_domains").empty());
    EXPECT_TRUE(stored("blocked_keywords").empty());
}

// A domain added and removed again faster than the blocker writes: the file and the
// lists end as the last change left them, not blocked by the add's later write.
TEST_F(SiteBlockerE2E, AnAddRemovedAgainAtOnceLeavesNothingBlocked) {
    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    std::vector<HWND> entries;
    ASSERT_NO_FATAL_FAILURE(open_page(program, main, entries));
    const std::vector<HWND> lists = of_class_from_top(main, L"ListBox");
    ASSERT_EQ(lists.size(), 2u);
    const std::vector<HWND> removes = with_text(main, L"Remove Selected");
    ASSERT_EQ(removes.size(), 2u);

    type(entries[0], "blocked.example");
    press(find_by_text(main, L"Add Domain"));
    SendMessageW(lists[0], LB_SETCURSEL, 0, 0);
    press(removes[0]);
    EXPECT_TRUE(rows_of(lists[0]).empty());
    EXPECT_TRUE(wait_until([&] { return shows(main, "OK: 0 domain(s) blocked via HOSTS file."); }, 30s));
    // The add's flushes and the removal's, each counted once its write is over.
    EXPECT_TRUE(wait_until([&] { return flushes() >= 2; }, 30s)) << flushes();
    EXPECT_EQ(hosts(), USER_LINES);
    EXPECT_TRUE(stored("blocked_domains").empty());
}

}  // namespace
}  // namespace varto::e2e
