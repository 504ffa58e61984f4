// The "Active Rules" view of the real main program under Wine (the test build with the
// simulated socket table), driven from outside as a user would: the sidebar, the
// buttons and the filter are used, the table's rows are read and selected in the
// program's memory, the questions are answered, and a program is picked in the system's
// file chooser by typing its path. Each change must reach the configuration and the
// simulated firewall.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/firewall/rule_names.h"
#include "e2e_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "remote_list_view.h"
#include "ui/model/connection_prompts.h"
#include "ui/model/decisions_transfer_flow.h"
#include "ui/model/mode_bar_model.h"
#include "ui/model/rules_table.h"
#include "ui/model/shell_model.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::class_of;
using window_test::descendants;
using window_test::post_click_by_text;
using window_test::find_by_text;
using window_test::of_class;
using window_test::visible_window;

// The file name box of the system's "open file" chooser (edt1, or the edit inside cmb13).
constexpr int FILE_NAME_EDIT_ID = 0x480;
constexpr int FILE_NAME_COMBO_ID = 0x47c;



HWND wait_for_window(std::string_view title) {
    HWND found = nullptr;
    wait_until([&] { return (found = visible_window(title)) != nullptr; }, 30s);
    return found;
}



// Waits for the message box titled "Varto Firewall", answers it with `answer` (IDOK,
// IDYES or IDNO) and gives its text.
std::string answer_message_box(int answer) {
    HWND box = wait_for_window(ui::MESSAGE_BOX_TITLE);
    if (!box) return "<none>";
    std::string text;
    for (HWND child : of_class(box, L"Static"))
        if (!window_test::text_of(child).empty()) text = win32::narrow(window_test::text_of(child));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    wait_until([&] { return !IsWindow(box); }, 10s);
    return text;
}

// Types `path` into the file name box of the system's chooser titled `title` and
// presses its default button; false when no such chooser came up.
bool pick_in_chooser(std::string_view title, const std::string& path) {
    HWND chooser = wait_for_window(title);
    if (!chooser) return false;
    HWND name_box = nullptr;
    for (HWND edit : of_class(chooser, L"Edit")) {
        const int id = GetDlgCtrlID(edit);
        if (id == FILE_NAME_EDIT_ID || GetDlgCtrlID(GetParent(edit)) == FILE_NAME_COMBO_ID) name_box = edit;
    }
    if (!name_box) return false;
    SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(win32::wide(path).c_str()));
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return true;
}

// Picks the drop-down's item as a user would: the list's choice, then the notice the
// box sends its parent.
void choose(HWND combo, int index) {
    SendMessageW(combo, CB_SETCURSEL, index, 0);
    PostMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

class RulesViewE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;
    void SetUp() override {
        const std::string problem = sim_.prepare(FirewallCom::Off);
        ASSERT_TRUE(problem.empty()) << problem;
    }
    void TearDown() override {
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
        // A started helper ended with the test body; its folder goes once the system lets go.
        EXPECT_TRUE(wait_until(
            [&] {
                std::error_code error;
                std::filesystem::remove_all(path_from_utf8(programs_dir_), error);
                return !error;
            },
            30s));
    }

    static std::string helper_exe() { return build_root() + "\\tests\\e2e\\waiting_program.exe"; }
    static void shoot(HWND window, const std::string& name) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_TRUE(window_test::save_window_bmp(window, build_root() + "\\" + name)) << name;
    }
    static ConfigMap stored() {
        Win32Platform platform;
        ConfigManager config(platform.get());
        return config.snapshot();
    }
    bool has_rule(const std::string& name) const {
        for (const json& r : sandbox_.state().value("rules", json::array()))
            if (r.value("name", "") == name) return true;
        return false;
    }
    // The row showing `path` in the mode labelled `mode_label`.
    static std::optional<int> row_of(RemoteListView& table, const std::string& path, const std::string& mode_label) {
        for (int row = 0; row < table.rows(); ++row)
            if (table.cell(row, 3) == path && table.cell(row, 1) == mode_label) return row;
        return std::nullopt;
    }

    void start(const ConfigMap& decisions) {
        {
            Win32Platform platform;
            ConfigManager config(platform.get());
            ASSERT_TRUE(config.modify([&](ConfigMap& data) {
                data["mode"] = "strict";
                data["minimize_to_tray"] = false;
                data["widget_position"] = {{"visible", false}};
                data.update(decisions);
            }));
        }
        program_ = std::make_unique<Program>(sim_exe(), "");
        ASSERT_TRUE(program_->started()) << program_->error();
        ASSERT_TRUE(wait_until([&] { return (main_ = visible_window(ui::WINDOW_TITLE)) != nullptr; }, 60s));
    }
    // Opens the view and waits for its table to show `rows` rows.
    std::unique_ptr<RemoteListView> open_rules_view(int rows) {
        EXPECT_TRUE(post_click_by_text(main_, " > Active Rules"));
        HWND list = nullptr;
        wait_until(
            [&] {
                const auto lists = of_class(main_, L"SysListView32");
                return (list = lists.empty() ? nullptr : lists.front()) != nullptr;
            },
            30s);
        if (!list) return nullptr;
        auto table = std::make_unique<RemoteListView>(list, program_->handle());
        wait_until([&] { return table->rows() == rows; }, 30s);
        return table;
    }

    Sandbox sandbox_;
    std::unique_ptr<Program> program_;
    HWND main_ = nullptr;
    // Outside the temporary folder: a new program there is taken for a threat and cut
    // without a prompt.
    const std::string programs_dir_ = build_root() + "\\e2e_rules_" + std::to_string(GetCurrentProcessId());
};

TEST_F(RulesViewE2E, ToggleDeleteClearAndAddReachConfigurationAndFirewall) {
    const std::string kept = sandbox_.at("kept.exe");
    const std::string windows_app = sandbox_.at("winapp.exe");
    const std::string added = sandbox_.at("added tool.exe");
    const std::string gone = sandbox_.at("gone.exe");  // its file no longer exists
    for (const std::string& path : {kept, windows_app, added}) ASSERT_TRUE(copy_file(helper_exe(), path)) << path;
    const std::string gone_rule = program_rule_name(gone, RuleAction::Block);
    ASSERT_TRUE(sandbox_.write_state(state_with("blockinbound,allowoutbound", {rule(gone_rule, "out", "block", gone)})));
    start({{"strict_mode_rules", {{kept, "allow"}, {gone, "block"}}}, {"windows_mode_rules", {{windows_app, "block"}}}});
    HWND main = main_;
    // Strict mode made the rule of the allowed program.
    ASSERT_TRUE(wait_until([&] { return has_rule(program_rule_name(kept, RuleAction::Allow)); }, 60s))
        << sandbox_.state().dump(1);
    const auto opened = open_rules_view(3);
    ASSERT_TRUE(opened);
    RemoteListView& table = *opened;
    ASSERT_EQ(table.rows(), 3);
    EXPECT_EQ(table.cell(0, 0), "kept.exe");
    EXPECT_EQ(table.cell(0, 1), "Strict");
    EXPECT_EQ(table.cell(0, 2), "ALLOWED");
    EXPECT_EQ(table.cell(0, 3), kept);
    EXPECT_EQ(table.cell(0, 4), "Prompt Decision");
    EXPECT_NE(find_by_text(main, L"Total: 3 | Allowed: 1 | Blocked: 2"), nullptr);
    shoot(main, "rules_view.bmp");

    // Toggle: the allowed program is blocked, stored and ruled.
    ASSERT_TRUE(table.select(*row_of(table, kept, "Strict")));
    EXPECT_TRUE(post_click_by_text(main, "Toggle Permission (Allow / Block)"));
    const std::string kept_block = program_rule_name(kept, RuleAction::Block);
    EXPECT_TRUE(wait_until([&] { return has_rule(kept_block); }, 30s)) << sandbox_.state().dump(1);
    EXPECT_FALSE(has_rule(program_rule_name(kept, RuleAction::Allow)));
    EXPECT_EQ(stored()["strict_mode_rules"].value(kept, ""), "block");
    ASSERT_TRUE(wait_until([&] { return table.rows() == 3 && row_of(table, kept, "Strict"); }, 10s));
    EXPECT_EQ(table.cell(*row_of(table, kept, "Strict"), 2), "BLOCKED");

    // Delete, for a program whose file is gone: No keeps it, Yes removes decision and rule.
    ASSERT_TRUE(has_rule(gone_rule));
    ASSERT_TRUE(table.select(*row_of(table, gone, "Strict")));
    EXPECT_TRUE(post_click_by_text(main, "Delete Rule"));
    EXPECT_EQ(answer_message_box(IDNO), "Delete rule for gone.exe (Strict Mode)?");
    EXPECT_TRUE(stored()["strict_mode_rules"].contains(gone));
    ASSERT_TRUE(table.select(*row_of(table, gone, "Strict")));
    EXPECT_TRUE(post_click_by_text(main, "Delete Rule"));
    EXPECT_EQ(answer_message_box(IDYES), "Delete rule for gone.exe (Strict Mode)?");
    EXPECT_TRUE(wait_until([&] { return !has_rule(gone_rule); }, 30s)) << sandbox_.state().dump(1);
    EXPECT_FALSE(stored()["strict_mode_rules"].contains(gone));
    EXPECT_TRUE(wait_until([&] { return table.rows() == 2; }, 10s)) << table.rows();

    // Clear for the windows filter: that map only; every rule of the program goes, and
    // the strict decision's rule comes back with the mode.
    const std::vector<HWND> combos = of_class(main, L"ComboBox");
    ASSERT_EQ(combos.size(), 1u);
    choose(combos[0], 2);
    ASSERT_TRUE(wait_until([&] { return table.rows() == 1; }, 10s)) << table.rows();
    EXPECT_EQ(table.cell(0, 3), windows_app);
    const std::size_t log_before = sandbox_.state().value("log", json::array()).size();
    EXPECT_TRUE(post_click_by_text(main, "Clear Rules for Mode"));
    EXPECT_EQ(answer_message_box(IDYES), "Clear all rules for Windows Mode?");
    EXPECT_EQ(answer_message_box(IDOK), "Selected rules cleared and firewall refreshed.");
    EXPECT_EQ(stored().value("windows_mode_rules", json::object()), json::object());
    EXPECT_EQ(stored()["strict_mode_rules"], (json{{kept, "block"}}));
    EXPECT_TRUE(wait_until(
        [&] {
            const json log = sandbox_.state().value("log", json::array());
            for (std::size_t i = log_before; i < log.size(); ++i) {
                const std::string entry = log[i].dump();
                if (entry.find("delete") != std::string::npos && entry.find(kept_block) != std::string::npos) return true;
            }
            return false;
        },
        30s))
        << "the recorded rule was not removed";
    EXPECT_TRUE(wait_until([&] { return has_rule(kept_block); }, 60s)) << "the mode did not bring the rule back";
    EXPECT_EQ(table.rows(), 0);

    // Add through the system's file chooser, for every mode, blocked.
    choose(combos[0], 0);
    ASSERT_TRUE(wait_until([&] { return table.rows() == 1; }, 10s)) << table.rows();
    EXPECT_TRUE(post_click_by_text(main, "+ Add Program Rule..."));
    HWND chooser = wait_for_window(ui::FILE_CHOOSER_TITLE);
    ASSERT_NE(chooser, nullptr) << "no file chooser";
    HWND name_box = nullptr;
    for (HWND edit : of_class(chooser, L"Edit")) {
        const int id = GetDlgCtrlID(edit);
        if (id == FILE_NAME_EDIT_ID || GetDlgCtrlID(GetParent(edit)) == FILE_NAME_COMBO_ID) name_box = edit;
    }
    ASSERT_NE(name_box, nullptr) << "no file name box in the chooser";
    SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w(added).c_str()));
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

    HWND dialog = wait_for_window(ui::ADD_DIALOG_TITLE);
    ASSERT_NE(dialog, nullptr) << "no add dialog after the chooser";
    EXPECT_NE(find_by_text(dialog, L"Program: added tool.exe"), nullptr);
    EXPECT_NE(find_by_text(dialog, w(ui::ADD_HEADER_TEXT)), nullptr);
    EXPECT_FALSE(IsWindowEnabled(main)) << "the dialog holds the input";
    const std::vector<HWND> choices = of_class(dialog, L"ComboBox");
    ASSERT_EQ(choices.size(), 2u);
    SendMessageW(choices[0], CB_SETCURSEL, 3, 0);  // "All Modes (Global Policy)"
    SendMessageW(choices[1], CB_SETCURSEL, 1, 0);  // "Block Connection"
    shoot(dialog, "add_rule_dialog.bmp");
    EXPECT_TRUE(post_click_by_text(dialog, ui::ADD_SAVE_TEXT));
    EXPECT_EQ(answer_message_box(IDOK), "Rule saved for added tool.exe (All Modes (Global Policy): BLOCK).");
    const ConfigMap after = stored();
    for (const char* map : {"strict_mode_rules", "windows_mode_rules", "preset_rules"}) {
        SCOPED_TRACE(map);
        EXPECT_EQ(after[map].value(added, ""), "block");
    }
    EXPECT_TRUE(wait_until([&] { return has_rule(program_rule_name(added, RuleAction::Block)); }, 30s))
        << sandbox_.state().dump(1);
    EXPECT_TRUE(wait_until([&] { return table.rows() == 4; }, 10s)) << table.rows();
    shoot(main, "rules_view_after_changes.bmp");
}


// A firewall batch made slow (the stand-in netsh waits before each run) goes on beside
// the window: meanwhile the window answers and ignores the user, and the mode bar still
// switches modes. A rule the firewall then refuses is reported as refused.
TEST_F(RulesViewE2E, ASlowToggleLeavesTheWindowAndTheModeBarAnsweringAndARefusalIsSaid) {
    const std::string kept = sandbox_.at("kept.exe");
    ASSERT_TRUE(copy_file(helper_exe(), kept)) << kept;
    ASSERT_TRUE(sandbox_.write_state(state_with("blockinbound,allowoutbound", {})));
    start({{"strict_mode_rules", {{kept, "allow"}}}, {"widget_position", {{"visible", true}}}});
    HWND main = main_;
    ASSERT_TRUE(wait_until([&] { return has_rule(program_rule_name(kept, RuleAction::Allow)); }, 60s))
        << sandbox_.state().dump(1);
    HWND bar = nullptr;
    ASSERT_TRUE(wait_until([&] { return (bar = top_window(program_->id(), w(ui::MODE_BAR_TITLE))) != nullptr; }, 30s))
        << "no mode bar";
    HWND win_button = find_by_text(bar, L"Win");
    ASSERT_NE(win_button, nullptr);
    const auto opened = open_rules_view(1);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->select(0));

    // The toggle runs netsh some seven times: 2.5 s each makes a batch of 15 s or more.
    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["netsh_delay_ms"] = 2500; }));
    EXPECT_TRUE(post_click_by_text(main, "Toggle Permission (Allow / Block)"));
    // The click is taken when the window reads its queue; from then until the batch
    // ends the window ignores the user.
    ASSERT_TRUE(wait_until([&] { return !IsWindowEnabled(main); }, 30s)) << "the window took input while the batch ran";
    ASSERT_TRUE(wait_until([] { return !process_ids("netsh.exe").empty(); }, 30s)) << "the batch did not start";
    // A hang detector, not a speed check: a window thread held by the batch answers
    // nothing until the batch ends.
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer), 0)
        << "the window did not answer while the batch ran";
    shoot(main, "busy_window.bmp");
    window_test::post_click(win_button);
    EXPECT_TRUE(wait_until([&] { return stored().value("mode", "") == "windows"; }, 10s))
        << "the mode bar did not answer while the batch ran";
    EXPECT_FALSE(IsWindowEnabled(main)) << "the batch had ended: the mode bar was not seen answering during it";

    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["netsh_delay_ms"] = 0; }));
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(main) != FALSE; }, 120s)) << "the window stayed busy";
    EXPECT_EQ(stored()["strict_mode_rules"].value(kept, ""), "block");
    EXPECT_TRUE(wait_until([&] { return has_rule(program_rule_name(kept, RuleAction::Block)); }, 60s))
        << sandbox_.state().dump(1);

    // Every netsh run fails while the firewall service is stopped.
    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["services"]["MpsSvc"] = "stopped"; }));
    ASSERT_TRUE(wait_until([&] { return opened->rows() == 1; }, 10s));
    ASSERT_TRUE(opened->select(0));
    EXPECT_TRUE(post_click_by_text(main, "Toggle Permission (Allow / Block)"));
    HWND box = wait_for_window(ui::MESSAGE_BOX_TITLE);
    ASSERT_NE(box, nullptr) << "no message after a refused rule";
    shoot(box, "refused_rule_box.bmp");
    EXPECT_EQ(answer_message_box(IDOK), "\u26A0 The firewall did not accept the rule for kept.exe.");
}

TEST_F(RulesViewE2E, AnswerInAPromptShowsInTheOpenTable) {
    CreateDirectoryW(w(programs_dir_).c_str(), nullptr);
    const std::string exe = programs_dir_ + "\\asker.exe";
    ASSERT_TRUE(copy_file(helper_exe(), exe));
    Program asker(exe, "");
    ASSERT_TRUE(asker.started()) << asker.error();
    const json socket = {{"protocol", "tcp"},         {"local_address", "10.0.0.5"}, {"local_port", 50400},
                         {"remote_address", "93.184.216.34"}, {"remote_port", 443}, {"state", "ESTABLISHED"},
                         {"pid", asker.id()}};
    ASSERT_TRUE(sandbox_.write_state(json{{"sockets", json::array({socket})}}));
    start(ConfigMap::object());
    const auto table = open_rules_view(0);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows(), 0);

    const std::string alert_title(ui::prompt_look(ui::PromptStyle::ClassicAlert).window_title);
    HWND alert = nullptr;
    ASSERT_TRUE(wait_until([&] { return (alert = visible_window(alert_title)) != nullptr; }, 90s)) << "no prompt";
    EXPECT_TRUE(post_click_by_text(alert, "Deny"));
    ASSERT_TRUE(wait_until([&] { return table->rows() == 1; }, 30s)) << "the table was not redrawn";
    EXPECT_EQ(table->cell(0, 0), "asker.exe");
    EXPECT_EQ(table->cell(0, 2), "BLOCKED");
    EXPECT_NE(find_by_text(main_, L"Total: 1 | Allowed: 0 | Blocked: 1"), nullptr);
}

// Export, clear every mode, import the file with Replace: the stored decisions and the
// simulated firewall's rules are those from before.
TEST_F(RulesViewE2E, ExportClearAndImportWithReplaceBringBackDecisionsAndRules) {
    const std::string first = sandbox_.at("first.exe");
    const std::string second = sandbox_.at("zweite \xC3\xA9.exe");
    for (const std::string& path : {first, second}) ASSERT_TRUE(copy_file(helper_exe(), path)) << path;
    start({{"strict_mode_rules", {{first, "allow"}, {second, "block"}}}});
    const std::string first_rule = program_rule_name(first, RuleAction::Allow);
    const std::string second_rule = program_rule_name(second, RuleAction::Block);
    ASSERT_TRUE(wait_until([&] { return has_rule(first_rule) && has_rule(second_rule); }, 60s))
        << sandbox_.state().dump(1);
    const auto rule_names = [&] {
        std::vector<std::string> names;
        for (const json& r : sandbox_.state().value("rules", json::array())) names.push_back(r.value("name", ""));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> rules_before = rule_names();
    const ConfigMap decisions_before = stored()["strict_mode_rules"];
    const auto opened = open_rules_view(2);
    ASSERT_TRUE(opened);
    const std::string file = sandbox_.at("decisions.json");

    EXPECT_TRUE(post_click_by_text(main_, ui::EXPORT_DECISIONS_TEXT));
    ASSERT_TRUE(pick_in_chooser(ui::EXPORT_DECISIONS_TEXT, file)) << "no save chooser";
    EXPECT_EQ(answer_message_box(IDOK), "Decisions exported to " + file + ".");

    EXPECT_TRUE(post_click_by_text(main_, "Clear Rules for Mode"));
    EXPECT_EQ(answer_message_box(IDYES), "Clear all saved rules across ALL modes?");
    EXPECT_EQ(answer_message_box(IDOK), "Selected rules cleared and firewall refreshed.");
    ASSERT_TRUE(wait_until([&] { return !has_rule(first_rule) && !has_rule(second_rule); }, 60s))
        << sandbox_.state().dump(1);
    EXPECT_EQ(stored().value("strict_mode_rules", json::object()), json::object());

    EXPECT_TRUE(post_click_by_text(main_, ui::IMPORT_DECISIONS_TEXT));
    ASSERT_TRUE(pick_in_chooser(ui::IMPORT_DECISIONS_TEXT, file)) << "no open chooser";
    HWND preview = wait_for_window("Import Decisions");
    ASSERT_NE(preview, nullptr) << "no preview";
    bool counted = false;
    for (HWND child : descendants(preview))
        counted = counted || win32::narrow(window_test::text_of(child)).starts_with("Adds 2 decisions, changes ");
    EXPECT_TRUE(counted) << "the preview does not count the two decisions";
    shoot(preview, "import_preview.bmp");
    EXPECT_TRUE(post_click_by_text(preview, "Replace"));
    EXPECT_TRUE(answer_message_box(IDOK).starts_with("Replaced: added 2 decisions"));

    EXPECT_EQ(stored()["strict_mode_rules"], decisions_before);
    // Every rule of before is back. The mode applied after the import may add the
    // inbound block rule of a blocked program, which the mode applied at start-up did
    // not make, so the check is for inclusion.
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> now = rule_names();
            return std::includes(now.begin(), now.end(), rules_before.begin(), rules_before.end());
        },
        60s))
        << json(rules_before).dump() << "\n" << json(rule_names()).dump();
}

}  // namespace
}  // namespace varto::e2e
