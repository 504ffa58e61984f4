// The programs checklist of the real main program under Wine, built with the simulated
// machine's socket table (VartoFirewallSimNet.exe): the prefix's uninstall keys are
// seeded with a few programs, and the " > Programs" view is driven from outside as a
// user would (buttons clicked, the filter typed, a row's check box flipped in the
// program's own list view). The simulated firewall and the saved configuration show
// what reached them.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::descendants;
using window_test::find_by_text;
using window_test::post_click;
using window_test::save_window_bmp;

const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

const std::string BROWSER = "Vivaldi E2E Web";
const std::string DEVELOPER_TOOL = "Python E2E Kit";
const std::string NO_PROGRAM = "E2E Notes Without Program";
const std::string HIDDEN = "E2E Hidden Runtime";

// The check list of another process, read and flipped through a block of that
// process's memory (a list view's items are not marshalled across processes).
class RemoteCheckList {
public:
    RemoteCheckList(HWND list, HANDLE process) : list_(list), process_(process) {
        memory_ = VirtualAllocEx(process_, nullptr, BLOCK, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteCheckList() {
        if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    }
    RemoteCheckList(const RemoteCheckList&) = delete;
    RemoteCheckList& operator=(const RemoteCheckList&) = delete;

    int rows() const { return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }
    std::string cell(int row, int column) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(memory_) + sizeof(LVITEMW));
        item.cchTextMax = TEXT_CHARS;
        if (!WriteProcessMemory(process_, memory_, &item, sizeof(item), nullptr)) return "<unwritable>";
        const auto length = SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(memory_));
        std::wstring text(static_cast<std::size_t>(length), L'\0');
        if (length > 0 && !ReadProcessMemory(process_, item.pszText, text.data(), length * sizeof(wchar_t), nullptr))
            return "<unreadable>";
        return win32::narrow(text);
    }
    std::optional<int> row_of(const std::string& name) {
        for (int row = 0, count = rows(); row < count; ++row)
            if (cell(row, 0) == name) return row;
        return std::nullopt;
    }
    std::optional<bool> checked(const std::string& name) {
        const auto row = row_of(name);
        if (!row) return std::nullopt;
        const auto state = SendMessageW(list_, LVM_GETITEMSTATE, *row, LVIS_STATEIMAGEMASK);
        return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
    }
    // What a click on the row's box does to the list.
    bool set_checked(const std::string& name, bool checked) {
        const auto row = row_of(name);
        if (!row) return false;
        LVITEMW item{};
        item.stateMask = LVIS_STATEIMAGEMASK;
        item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
        if (!WriteProcessMemory(process_, memory_, &item, sizeof(item), nullptr)) return false;
        return SendMessageW(list_, LVM_SETITEMSTATE, *row, reinterpret_cast<LPARAM>(memory_)) != 0;
    }

private:
    static constexpr int TEXT_CHARS = 1024;
    static constexpr SIZE_T BLOCK = sizeof(LVITEMW) + TEXT_CHARS * sizeof(wchar_t);
    HWND list_;
    HANDLE process_;
    void* memory_ = nullptr;
};

// The programs named by rules of `action` in the simulated firewall.
std::set<std::string> rule_programs(const json& state, const std::string& action) {
    std::set<std::string> programs;
    for (const json& rule : state.value("rules", json::array()))
        if (rule.value("action", "") == action && !rule.value("program", "").empty())
            programs.insert(rule.value("program", ""));
    return programs;
}

std::set<std::string> only(const std::set<std::string>& programs, const std::set<std::string>& wanted) {
    std::set<std::string> out;
    for (const auto& program : programs)
        if (wanted.count(program)) out.insert(program);
    return out;
}

class ProgramsChecklistE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;
    void SetUp() override {
        const std::string problem = sim_.prepare(FirewallCom::Off);
        ASSERT_TRUE(problem.empty()) << problem;

        CreateDirectoryW(win32::wide(programs_dir_).c_str(), nullptr);
        const std::string helper = read_text(build_root() + "\\tests\\e2e\\waiting_program.exe");
        ASSERT_FALSE(helper.empty());
        for (const std::string& file : {browser_exe_, tool_exe_, hidden_exe_}) ASSERT_TRUE(write_text(file, helper));
        // The browser runs, and is known by the path the system gives its process.
        browser_ = std::make_unique<Program>(browser_exe_, "");
        ASSERT_TRUE(browser_->started()) << browser_->error();
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        ASSERT_TRUE(QueryFullProcessImageNameW(browser_->handle(), 0, image.data(), &size));
        browser_exe_ = win32::narrow(std::wstring_view(image.data(), size));
        seed(BROWSER, {{"Publisher", "Web Maker"}, {"DisplayIcon", "\"" + browser_exe_ + "\",0"}});
        seed(DEVELOPER_TOOL, {{"InstallLocation", programs_dir_ + "\\kit"}, {"DisplayIcon", tool_exe_}});
        seed(NO_PROGRAM, {{"Publisher", "Paper Co"}});
        seed(HIDDEN, {{"DisplayIcon", hidden_exe_}}, true);

        Win32Platform platform;
        ConfigManager config(platform.get());
        ASSERT_TRUE(config.modify([](ConfigMap& data) {
            data["mode"] = "preset";
            data["minimize_to_tray"] = false;
            data["widget_position"] = {{"visible", false}};
        }));
    }
    void TearDown() override {
        browser_.reset();
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
        for (const std::string& subkey : seeded_) RegDeleteTreeW(HKEY_CURRENT_USER, win32::wide(subkey).c_str());
        EXPECT_TRUE(wait_until(
            [&] {
                std::error_code error;
                std::filesystem::remove_all(path_from_utf8(programs_dir_), error);
                return !error;
            },
            30s));
    }

    // An uninstall entry of the current user with `values` as text and, when `hidden`,
    // SystemComponent 1.
    void seed(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values,
              bool hidden = false) {
        const std::string subkey = UNINSTALL + "\\VartoE2E-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(seeded_.size());
        seeded_.push_back(subkey);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win32::wide(subkey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        std::vector<std::pair<std::string, std::string>> all = values;
        all.emplace_back("DisplayName", name);
        for (const auto& [value, text] : all) {
            const std::wstring data = win32::wide(text);
            RegSetValueExW(key, win32::wide(value).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        }
        if (hidden) {
            const DWORD one = 1;
            RegSetValueExW(key, L"SystemComponent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        }
        RegCloseKey(key);
    }

    json stored(const std::string& key) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        return config.get(key, ConfigMap::object());
    }


    Sandbox sandbox_;
    const std::string programs_dir_ = build_root() + "\\e2e_checklist_" + std::to_string(GetCurrentProcessId());
    std::string browser_exe_ = programs_dir_ + "\\vivaldi.exe";
    const std::string tool_exe_ = programs_dir_ + "\\python_kit.exe";
    const std::string hidden_exe_ = programs_dir_ + "\\hidden.exe";
    std::vector<std::string> seeded_;
    std::unique_ptr<Program> browser_;
};

TEST_F(ProgramsChecklistE2E, FirstStartSeedsAllowBrowsersAndAnUntickCutsTheProgram) {
    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));

    // The first start stores every seen program with an executable, ticked when it is a
    // developer tool; the one without a program and the hidden one are not stored.
    const json expected_seed = {
        {BROWSER, {{"name", BROWSER}, {"path", browser_exe_}, {"allowed", false}}},
        {DEVELOPER_TOOL, {{"name", DEVELOPER_TOOL}, {"path", tool_exe_}, {"allowed", true}}},
    };
    json seeded;
    ASSERT_TRUE(wait_until(
        [&] {
            seeded = stored("user_mode_allowed_apps");
            return seeded.contains(BROWSER) && seeded.contains(DEVELOPER_TOOL);
        },
        60s, 500ms))
        << seeded.dump(1);
    EXPECT_EQ(seeded[BROWSER], expected_seed[BROWSER]);
    EXPECT_EQ(seeded[DEVELOPER_TOOL], expected_seed[DEVELOPER_TOOL]);
    EXPECT_FALSE(seeded.contains(NO_PROGRAM));
    EXPECT_FALSE(seeded.contains(HIDDEN));

    // The view lists the three visible programs with their ticks.
    post_click(find_by_text(main, L" > Programs"));
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] { return (list = window_test::first_of_class(main, L"SysListView32")) != nullptr; }, 30s));
    RemoteCheckList rows(list, program.handle());
    ASSERT_TRUE(wait_until([&] { return rows.row_of(NO_PROGRAM).has_value(); }, 30s)) << rows.rows();
    EXPECT_FALSE(rows.row_of(HIDDEN).has_value());
    EXPECT_EQ(rows.cell(*rows.row_of(NO_PROGRAM), 1), "Publisher: Paper Co | Auto-located");
    EXPECT_EQ(rows.cell(*rows.row_of(BROWSER), 1), "Publisher: Web Maker | " + browser_exe_);
    EXPECT_EQ(rows.checked(BROWSER), false);
    EXPECT_EQ(rows.checked(DEVELOPER_TOOL), true);
    EXPECT_EQ(rows.checked(NO_PROGRAM), false);
    EXPECT_TRUE(save_window_bmp(main, build_root() + "\\programs_view.bmp"));

    // The filter looks at names and paths.
    HWND filter = window_test::first_of_class(main, L"Edit");
    ASSERT_NE(filter, nullptr);
    SendMessageW(filter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"PYTHON_KIT"));
    EXPECT_TRUE(wait_until([&] { return rows.rows() == 1 && rows.row_of(DEVELOPER_TOOL); }, 10s)) << rows.rows();
    SendMessageW(filter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    EXPECT_TRUE(wait_until([&] { return rows.row_of(NO_PROGRAM) && rows.row_of(BROWSER); }, 10s));

    // In preset mode "Allow Browsers" is stored and enforced at once.
    const std::set<std::string> ours = {browser_exe_, tool_exe_, hidden_exe_};
    post_click(find_by_text(main, L"Allow Browsers"));
    json state;
    EXPECT_TRUE(wait_until(
        [&] {
            state = sandbox_.state();
            return only(rule_programs(state, "allow"), ours) == std::set<std::string>{browser_exe_};
        },
        60s))
        << state.dump(1);
    EXPECT_EQ(stored("preset_rules").value(browser_exe_, ""), "allow");
    EXPECT_EQ(stored("preset_rules").value(tool_exe_, ""), "block");
    // The window waits for the whole application, busy, and shows the boxes after it.
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(main) != FALSE; }, 60s)) << "the window stayed busy";
    EXPECT_EQ(rows.checked(BROWSER), true);
    EXPECT_EQ(rows.checked(DEVELOPER_TOOL), false);

    // The browser talks; unticking it blocks it and cuts its connection.
    const json socket = {{"protocol", "tcp"},        {"local_address", "10.0.0.5"}, {"local_port", 50400},
                         {"remote_address", "93.184.216.34"}, {"remote_port", 443}, {"state", "ESTABLISHED"},
                         {"pid", browser_->id()}};
    ASSERT_TRUE(sandbox_.change_state([&](json& machine) { machine["sockets"] = json::array({socket}); }));
    ASSERT_TRUE(rows.set_checked(BROWSER, false));
    json cut = socket;
    cut.erase("protocol");
    cut.erase("state");
    EXPECT_TRUE(wait_until(
        [&] {
            state = sandbox_.state();
            return only(rule_programs(state, "block"), ours).count(browser_exe_) == 1 &&
                   only(rule_programs(state, "allow"), ours).empty() &&
                   state.value("severed", json::array()).size() == 1;
        },
        60s))
        << state.dump(1);
    EXPECT_EQ(state.value("severed", json::array()), json::array({cut})) << state.dump(1);
    EXPECT_EQ(stored("user_mode_allowed_apps")[BROWSER].value("allowed", true), false);
    EXPECT_EQ(stored("preset_rules").value(browser_exe_, ""), "block");
}

// Ticks made faster than a slow firewall takes them reach it in the order they were
// made: the program ends as its box shows, not as the earlier untick would leave it.
TEST_F(ProgramsChecklistE2E, AnUntickAndATickFasterThanTheFirewallEndAsTheBoxShows) {
    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));
    post_click(find_by_text(main, L" > Programs"));
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] { return (list = window_test::first_of_class(main, L"SysListView32")) != nullptr; }, 30s));
    RemoteCheckList rows(list, program.handle());
    ASSERT_TRUE(wait_until([&] { return rows.checked(DEVELOPER_TOOL) == true && rows.checked(BROWSER) == false; }, 60s));

    ASSERT_TRUE(sandbox_.change_state([](json& machine) { machine["netsh_delay_ms"] = 1500; }));
    ASSERT_TRUE(rows.set_checked(DEVELOPER_TOOL, false));
    ASSERT_TRUE(rows.set_checked(DEVELOPER_TOOL, true));
    // A later tick of another program: once it reached the firewall, the tool's had too.
    ASSERT_TRUE(rows.set_checked(BROWSER, true));
    const std::set<std::string> ours = {browser_exe_, tool_exe_, hidden_exe_};
    json state;
    ASSERT_TRUE(wait_until(
        [&] {
            state = sandbox_.state();
            return only(rule_programs(state, "allow"), ours).count(browser_exe_) == 1;
        },
        120s))
        << state.dump(1);
    EXPECT_EQ(only(rule_programs(state, "allow"), ours), (std::set<std::string>{browser_exe_, tool_exe_}))
        << state.dump(1);
    EXPECT_TRUE(only(rule_programs(state, "block"), ours).empty()) << state.dump(1);
    EXPECT_EQ(stored("preset_rules").value(tool_exe_, ""), "allow");
    EXPECT_EQ(rows.checked(DEVELOPER_TOOL), true);
}

}  // namespace
}  // namespace varto::e2e
