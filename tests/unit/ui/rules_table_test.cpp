/*
 * Exercises the logic behind a rules table: filtering and counting rows, then toggling, deleting,
 * clearing and adding rules. A fixture fills a real configuration store with fixed decisions and
 * gives the table hooks in place of the firewall, the dialogs and the window. Those hooks append
 * to one shared step list, so a test clears the list, calls the table and compares the sequence,
 * order included. Fixture fields set beforehand decide what the hooks answer. Stored results are
 * checked separately, through the saved file or the table's rows. The add dialog's position is
 * tested last, without the fixture.
 */
#include "ui/model/rules_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "../config/config_test_support.h"
#include "platform/text.h"

namespace varto::ui {
namespace {

const std::string FIREFOX = "C:\\Apps\\Firefox\\firefox.exe";
const std::string FETCH = "C:\\Tools\\fetch.exe";
const std::string RUNNER = "C:\\Fox Tools\\run.exe";
const std::string GAME = "D:\\Games\\Game.EXE";
const std::string EDITOR = "C:\\Edit\\editor.exe";
// The literal is split after \x9C because a hex escape takes in as many hex digits as follow it:
// the "b" of "bung" would otherwise become part of the escape.
const std::string UMLAUT = "C:\\\xC3\x9C" "bung\\\xC3\x84" "PP.exe";  // "C:\Übung\ÄPP.exe"

// Decisions of every mode and one checklist entry not among them.
ConfigMap stored_decisions() {
    // GAME stands in both preset maps and in a checklist entry, yet the tests expect a single
    // preset row for it, named after the file. With two strict rules, two windows rules and the
    // Editor entry that makes six rows: three allowed (firefox.exe, run.exe, Editor) and three
    // blocked (fetch.exe, ÄPP.exe, Game.EXE).
    return {{"strict_mode_rules", {{FIREFOX, "allow"}, {FETCH, "block"}}},
            {"windows_mode_rules", {{RUNNER, "allow"}, {UMLAUT, "block"}}},
            {"preset_rules", {{GAME, "block"}}},
            {"user_mode_rules", {{GAME, "block"}}},
            {"user_mode_allowed_apps",
             {{"Editor", {{"name", "Editor"}, {"path", EDITOR}, {"allowed", true}}},
              {"Game", {{"name", "Game"}, {"path", GAME}, {"allowed", false}}}}}};
}

// The table's logic against a real store; the firewall, the monitor and the window are
// hooks that write down each call, the rule calls with what the saved file held for
// the program at that moment.
class RulesTableTest : public testing::ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        ASSERT_TRUE(store_->modify([](ConfigMap& data) {
            data.update(stored_decisions());
            // The stored mode is strict while mode_now starts as windows, so the "apply windows"
            // steps expected later show that the mode comes from the current_mode hook and not
            // from the saved configuration.
            data["mode"] = "strict";
        }));
        table = std::make_unique<RulesTable>(*store_, hooks());
    }

    // The lambdas read the fixture's fields when they are called, not when they are made. A test
    // can therefore change gate_allows, chosen or during_clear after SetUp, and the table built
    // there sees the new value.
    RulesTableHooks hooks() {
        RulesTableHooks h;
        h.require_app_password = [this](const std::string& reason) {
            steps.push_back("gate " + reason);
            return gate_allows;
        };
        h.set_app_rule = [this](const std::string& path, bool allow, const std::string& mode) {
            // Reading the file inside the call makes the order of storing and enforcing visible in
            // the step list. Blocking FIREFOX must log "block strict saved=block"; if the firewall
            // were asked first, the entry would still say saved=allow.
            steps.push_back("rule " + path + (allow ? " allow " : " block ") + mode + " saved=" + saved_verdict(mode, path));
            return firewall_works;
        };
        h.delete_app_rule = [this](const std::string& path) { steps.push_back("delete rules " + path); };
        h.clear_pelmor_rules = [this] {
            steps.push_back("clear firewall");
            // Runs inside the firewall call, so a change made here falls after the clearing has
            // begun and before a mode is brought back. Tests that leave the function empty skip
            // it.
            if (during_clear) during_clear();
            return firewall_works;
        };
        h.apply_mode = [this](const std::string& mode) { steps.push_back("apply " + mode); };
        h.sever_app_by_path = [this](const std::string& path) { steps.push_back("sever " + path); };
        h.set_checklist_box = [this](const std::string& name, bool ticked) {
            steps.push_back("checkbox " + name + (ticked ? " on" : " off"));
        };
        h.current_mode = [this] { return mode_now; };
        h.report_failure = [this](const ModeOutcome& outcome) {
            steps.push_back("failure " + outcome.mode + ": " + outcome.reason);
        };
        h.refill = [this] { steps.push_back("refill"); };
        h.inform = [this](const std::string& text) { steps.push_back("inform " + text); };
        h.confirm = [this](const std::string& question) {
            steps.push_back("ask " + question);
            return answer_yes;
        };
        h.choose_program = [this] {
            steps.push_back("file chooser");
            return chosen;
        };
        h.ask_rule = [this](const std::string& path) {
            steps.push_back("dialog " + path);
            return dialog_choice;
        };
        return h;
    }

    // The verdict the saved file holds for `path` in `mode`'s map, "-" when none.
    std::string saved_verdict(const std::string& mode, const std::string& path) const {
        // Preset breaks the naming pattern: "strict" gives "strict_mode_rules", but "preset" gives
        // "preset_rules". The second preset map, user_mode_rules, is not looked at here, so tests
        // check it on their own.
        const std::string key = mode == "preset" ? "preset_rules" : mode + "_mode_rules";
        const ConfigMap saved = file_payload();
        // A missing map and a missing path both give "-". Testing for them first keeps the lookup
        // below from indexing an entry that is not there.
        if (!saved.contains(key) || !saved[key].contains(path)) return "-";
        return saved[key][path].get<std::string>();
    }

    // The record of the row that shows `path` in `mode`.
    DecisionRecord record_of(const std::string& path, const std::string& mode) const {
        // Path and mode together pick the row, since one program can have a row in several modes.
        // The record is returned by value, so it keeps its old contents after the table changes
        // the store.
        for (const DecisionRecord& record : store_->get_all_user_decisions())
            if (record.path == path && record.mode == mode) return record;
        // The ASSERT macros cannot be used in a function that returns a value, so a missing row is
        // recorded as a failure and an empty record is handed back; the calling test goes on from
        // there.
        ADD_FAILURE() << "no row for " << path << " in " << mode;
        return {};
    }

    // Keeps the order the table returned, so comparing with a list checks the row order as well as
    // which rows are shown.
    std::vector<std::string> shown_names(std::string_view filter, std::string_view search) const {
        std::vector<std::string> names;
        for (const DecisionRecord& record : table->shown(filter, search).rows) names.push_back(record.name);
        return names;
    }

    std::unique_ptr<RulesTable> table;
    std::vector<std::string> steps;
    // The answer of the current_mode hook. It is independent of the mode in the store and may
    // change in the middle of a call.
    std::string mode_now = "windows";
    std::function<void()> during_clear;  // what the user does while the batch runs
    bool gate_allows = true;
    bool firewall_works = true;
    bool answer_yes = true;
    // No value stands for a cancelled file chooser, just as no value in dialog_choice stands for a
    // cancelled dialog.
    std::optional<std::string> chosen;
    std::optional<AddRuleChoice> dialog_choice;
};

// Filter and search narrow the rows, but the count line has to stay at 6, 3 and 3, even for the
// search that finds nothing.
TEST_F(RulesTableTest, RefillFollowsFilterAndSearchWhileCountsCoverEveryRecord) {
    struct Case {
        std::string filter;
        std::string search;
        std::vector<std::string> names;
    };
    // Rows are expected as strict, windows, preset, then the checklist entry. "  FOX " finds
    // firefox.exe by its name and run.exe only by its folder, Fox Tools. The lower-case umlaut
    // searches must find ÄPP.exe, so ignoring letter case has to reach beyond ASCII.
    const Case cases[] = {
        {"All Modes", "", {"firefox.exe", "fetch.exe", "run.exe", "\xC3\x84" "PP.exe", "Game.EXE", "Editor"}},
        {"Strict Mode", "", {"firefox.exe", "fetch.exe"}},
        {"Windows Mode", "", {"run.exe", "\xC3\x84" "PP.exe"}},
        {"Preset Mode", "", {"Game.EXE", "Editor"}},
        // Name or path, any letter case, blanks around the text ignored.
        {"All Modes", "  FOX ", {"firefox.exe", "run.exe"}},
        {"Windows Mode", "fox", {"run.exe"}},
        {"Preset Mode", "game.exe", {"Game.EXE"}},
        {"All Modes", "\xC3\xA4" "pp", {"\xC3\x84" "PP.exe"}},
        {"All Modes", "\xC3\xBC" "bung", {"\xC3\x84" "PP.exe"}},
        {"Strict Mode", "nothing like it", {}},
        {"All Modes", "   ", {"firefox.exe", "fetch.exe", "run.exe", "\xC3\x84" "PP.exe", "Game.EXE", "Editor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter + " / '" + c.search + "'");
        EXPECT_EQ(shown_names(c.filter, c.search), c.names);
        EXPECT_EQ(table->shown(c.filter, c.search).counts, "Total: 6 | Allowed: 3 | Blocked: 3");
    }
}

TEST_F(RulesTableTest, RowsCarryTheirCellsAndColour) {
    const std::vector<DecisionRecord> rows = table->shown("Preset Mode", "").rows;
    // The rows are indexed below, so a wrong count has to end the test here rather than let it
    // read past the end.
    ASSERT_EQ(rows.size(), 2u);
    // The cells run name, mode, verdict, path, source. The last one tells the two preset rows
    // apart: Game.EXE comes from a stored rule, Editor from the checklist alone.
    EXPECT_EQ(rule_cells(rows[0]), (std::array<std::string, 5>{"Game.EXE", "Preset", "BLOCKED", GAME, "Preset Rule"}));
    EXPECT_EQ(rule_cells(rows[1]), (std::array<std::string, 5>{"Editor", "Preset", "ALLOWED", EDITOR, "Checklist"}));
    // Both rows belong to preset, so the differing colours can only follow the verdict.
    EXPECT_EQ(rule_row_color(rows[0]), RULE_BLOCKED_FG);
    EXPECT_EQ(rule_row_color(rows[1]), RULE_ALLOWED_FG);
}

// A toggle passes the gate, stores the flipped verdict, calls the firewall, cuts the program's
// connections only if the new verdict is block, refills the table and, for preset rows, sets the
// checklist box.
TEST_F(RulesTableTest, ToggleFlipsStoresEnforcesAndCuts) {
    struct Case {
        std::string name;
        std::string path;
        std::string mode;
        std::string shown_after;  // the row's action afterwards
        std::vector<std::string> steps;
    };
    const std::string gate = "gate Toggle Rule Permission";
    // The checkbox step carries the row's name, so the GAME row yields "Game.EXE" although its
    // checklist entry is called "Game".
    const Case cases[] = {
        {"strict allowed -> blocked, cut", FIREFOX, "strict", "BLOCKED",
         {gate, "rule " + FIREFOX + " block strict saved=block", "sever " + FIREFOX, "refill"}},
        {"windows blocked -> allowed, no cut", UMLAUT, "windows", "ALLOWED",
         {gate, "rule " + UMLAUT + " allow windows saved=allow", "refill"}},
        {"checklist row ticks its box", EDITOR, "preset", "BLOCKED",
         {gate, "rule " + EDITOR + " block preset saved=block", "sever " + EDITOR, "refill", "checkbox Editor off"}},
        {"preset rule row", GAME, "preset", "ALLOWED",
         {gate, "rule " + GAME + " allow preset saved=allow", "refill", "checkbox Game.EXE on"}},
    };
    // The cases share one store without a reset. This works because each toggles a different
    // program, so no case starts from a verdict that an earlier one changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        table->toggle(record_of(c.path, c.mode));
        EXPECT_EQ(steps, c.steps);
        // The row is looked up again because the record handed to toggle held the action from
        // before the change.
        EXPECT_EQ(record_of(c.path, c.mode).action, c.shown_after);
    }
    // The preset toggle reached the legacy map and the checklist entry too.
    const ConfigMap saved = file_payload();
    // EDITOR starts with a checklist entry only, so its toggle has to create an entry in
    // user_mode_rules as well as untick the stored box.
    EXPECT_EQ(saved["user_mode_rules"][EDITOR], "block");
    EXPECT_EQ(saved["user_mode_allowed_apps"]["Editor"]["allowed"], false);
}

TEST_F(RulesTableTest, GateAndSelectionComeFirst) {
    // Taken once at the start and compared once at the end, so a single check covers toggle,
    // remove, clear and add together.
    const ConfigMap before = file_payload();
    struct Case {
        std::string name;
        bool gate;
        bool selected;
        std::vector<std::string> toggle_steps;
        std::vector<std::string> delete_steps;
    };
    const Case cases[] = {
        {"gate refused: no trace", false, true, {"gate Toggle Rule Permission"}, {"gate Delete Firewall Rule"}},
        {"gate refused, no row: not even the message", false, false, {"gate Toggle Rule Permission"},
         {"gate Delete Firewall Rule"}},
        {"no row", true, false, {"gate Toggle Rule Permission", "inform Please select a rule to toggle."},
         {"gate Delete Firewall Rule", "inform Please select a rule to delete."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate_allows = c.gate;
        // The record is wrapped by hand because a plain record and std::nullopt have no common
        // type for the conditional operator.
        const std::optional<DecisionRecord> row =
            c.selected ? std::optional<DecisionRecord>(record_of(FETCH, "strict")) : std::nullopt;
        steps.clear();
        table->toggle(row);
        EXPECT_EQ(steps, c.toggle_steps);
        steps.clear();
        table->remove(row);
        EXPECT_EQ(steps, c.delete_steps);
    }
    // Clear and add stop at the gate as well.
    gate_allows = false;
    steps.clear();
    // Neither call takes a row, so the gate is the first thing that can stop them. The question
    // and the file chooser must not appear in the log.
    table->clear_for_filter("All Modes");
    table->add_custom_rule();
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Clear Firewall Rules", "gate Add Program Rule"}));
    EXPECT_EQ(file_payload(), before);
}

// A refused rule is that rule's failure (not the mode's); a refused clear is not
// called done. The decision stays stored either way.
TEST_F(RulesTableTest, FirewallFailureIsReportedAndTheDecisionStaysStored) {
    // The hook now answers false. FETCH goes from block to allow, so no sever step is due, and the
    // message comes after the refill.
    firewall_works = false;
    table->toggle(record_of(FETCH, "strict"));
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Toggle Rule Permission", "rule " + FETCH + " allow strict saved=allow",
                                               "refill",
                                               "inform \u26A0 The firewall did not accept the rule for fetch.exe."}));
    EXPECT_EQ(record_of(FETCH, "strict").action, "ALLOWED");

    steps.clear();
    // A refused clear does not end the run: the failure is reported, the current mode is still
    // applied and the table is refilled. The failure names windows, the mode in force, not the
    // strict filter.
    table->clear_for_filter("Strict Mode");
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "gate Clear Firewall Rules", "ask Clear all rules for Strict Mode?", "clear firewall",
                         "failure windows: the stored rules could not be removed from the firewall", "apply windows",
                         "refill",
                         "inform \u26A0 The stored rules could not be removed from the firewall; it may still hold "
                         "rules that are no longer listed."}));
}

TEST_F(RulesTableTest, DeleteAsksThenRemovesFromItsModeOnly) {
    // After a No the log must end at the question, with neither a delete nor a refill.
    answer_yes = false;
    const ConfigMap before = file_payload();
    table->remove(record_of(GAME, "preset"));
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Delete Firewall Rule", "ask Delete rule for Game.EXE (Preset Mode)?"}));
    EXPECT_EQ(file_payload(), before) << "No leaves the configuration alone";

    answer_yes = true;
    // Naming std::tuple on the first element fixes the element type of the list, so the second can
    // be given in bare braces.
    for (const auto& [path, mode, label] : {std::tuple{GAME, "preset", "Preset"}, {FETCH, "strict", "Strict"}}) {
        steps.clear();
        // Taken before the call, because the row is gone afterwards and its name is still needed
        // for the expected question.
        const DecisionRecord record = record_of(path, mode);
        table->remove(record);
        EXPECT_EQ(steps, (std::vector<std::string>{"gate Delete Firewall Rule",
                                                   "ask Delete rule for " + record.name + " (" + label + " Mode)?",
                                                   "delete rules " + path, "refill"}));
    }
    const ConfigMap saved = file_payload();
    // A preset decision sits in two maps and has to leave both, while a strict one lives in a
    // single map.
    EXPECT_FALSE(saved["preset_rules"].contains(GAME));
    EXPECT_FALSE(saved["user_mode_rules"].contains(GAME));
    EXPECT_FALSE(saved["strict_mode_rules"].contains(FETCH));
    EXPECT_EQ(saved["strict_mode_rules"][FIREFOX], "allow") << "other decisions stay";
    // No "Game" row turns up here, although the checklist held an entry for the same path.
    // Clearing the preset mode differs: there the entry stays and gets a row.
    EXPECT_EQ(shown_names("All Modes", ""),
              (std::vector<std::string>{"firefox.exe", "run.exe", "\xC3\x84" "PP.exe", "Editor"}));
}

TEST_F(RulesTableTest, ClearEmptiesTheFilteredModesMaps) {
    const ConfigMap original = stored_decisions();
    // Clearing preset sets allowed to false and keeps each entry's name and path, so Editor
    // changes while Game, already false, stays the same.
    const ConfigMap unticked = {{"Editor", {{"name", "Editor"}, {"path", EDITOR}, {"allowed", false}}},
                                {"Game", {{"name", "Game"}, {"path", GAME}, {"allowed", false}}}};
    const ConfigMap empty = ConfigMap::object();
    struct Case {
        std::string filter;
        std::string question;
        ConfigMap maps;  // the five decision maps afterwards
        std::vector<std::string> rows;
    };
    // Maps outside the filter must equal the originals. After a preset clear, GAME is listed under
    // its checklist name "Game" and after Editor, since the stored rule that gave the "Game.EXE"
    // row is gone.
    const Case cases[] = {
        {"Strict Mode", "Clear all rules for Strict Mode?",
         {{"strict_mode_rules", empty}, {"windows_mode_rules", original["windows_mode_rules"]},
          {"preset_rules", original["preset_rules"]}, {"user_mode_rules", original["user_mode_rules"]},
          {"user_mode_allowed_apps", original["user_mode_allowed_apps"]}},
         {"run.exe", "\xC3\x84" "PP.exe", "Game.EXE", "Editor"}},
        {"Windows Mode", "Clear all rules for Windows Mode?",
         {{"strict_mode_rules", original["strict_mode_rules"]}, {"windows_mode_rules", empty},
          {"preset_rules", original["preset_rules"]}, {"user_mode_rules", original["user_mode_rules"]},
          {"user_mode_allowed_apps", original["user_mode_allowed_apps"]}},
         {"firefox.exe", "fetch.exe", "Game.EXE", "Editor"}},
        // The checklist entries stay, unticked, and show as blocked checklist rows.
        {"Preset Mode", "Clear all rules for Preset Mode?",
         {{"strict_mode_rules", original["strict_mode_rules"]}, {"windows_mode_rules", original["windows_mode_rules"]},
          {"preset_rules", empty}, {"user_mode_rules", empty}, {"user_mode_allowed_apps", unticked}},
         {"firefox.exe", "fetch.exe", "run.exe", "\xC3\x84" "PP.exe", "Editor", "Game"}},
        {"All Modes", "Clear all saved rules across ALL modes?",
         {{"strict_mode_rules", empty}, {"windows_mode_rules", empty}, {"preset_rules", empty},
          {"user_mode_rules", empty}, {"user_mode_allowed_apps", unticked}},
         {"Editor", "Game"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // The update puts whole maps back in place of those the previous case emptied. Without it
        // a case would start from cleared data and its untouched maps would not match.
        ASSERT_TRUE(store_->modify([](ConfigMap& data) { data.update(stored_decisions()); }));
        steps.clear();
        table->clear_for_filter(c.filter);
        // Every rule of the program goes whatever the filter; the current mode returns.
        EXPECT_EQ(steps, (std::vector<std::string>{"gate Clear Firewall Rules", "ask " + c.question, "clear firewall",
                                                   "apply windows", "refill",
                                                   "inform Selected rules cleared and firewall refreshed."}));
        // Only the five decision maps are copied, so other keys in the file, such as mode, take no
        // part in the comparison.
        ConfigMap maps = ConfigMap::object();
        const ConfigMap saved = file_payload();
        for (const auto& key : {"strict_mode_rules", "windows_mode_rules", "preset_rules", "user_mode_rules",
                                "user_mode_allowed_apps"})
            maps[key] = saved[key];
        EXPECT_EQ(maps, c.maps) << saved.dump(1);
        EXPECT_EQ(shown_names("All Modes", ""), c.rows);
    }
    // Answered No: nothing cleared, the firewall untouched.
    ASSERT_TRUE(store_->modify([](ConfigMap& data) { data.update(stored_decisions()); }));
    const ConfigMap before = file_payload();
    answer_yes = false;
    steps.clear();
    table->clear_for_filter("Preset Mode");
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Clear Firewall Rules", "ask Clear all rules for Preset Mode?"}));
    EXPECT_EQ(file_payload(), before);
}

// The window answers while the batch runs: a mode chosen from the mode bar meanwhile is
// the one brought back, not the one shown when Clear was clicked.
TEST_F(RulesTableTest, ClearBringsBackTheModeChosenWhileItsBatchRan) {
    // The switch happens inside the firewall call, so "apply sandbox" needs current_mode to be
    // read after that call returns. A value read earlier would give "apply windows".
    during_clear = [this] { mode_now = "sandbox"; };
    table->clear_for_filter("Strict Mode");
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Clear Firewall Rules", "ask Clear all rules for Strict Mode?",
                                               "clear firewall", "apply sandbox", "refill",
                                               "inform Selected rules cleared and firewall refreshed."}));
}

// An added rule is stored and enforced mode by mode, then the table is refilled and one message
// sums it up. Unlike a toggle, adding a block logs no sever step.
TEST_F(RulesTableTest, AddedRuleGoesToItsTargetModes) {
    const std::string tool = "C:\\New\\tool.exe";
    struct Case {
        std::string target;
        std::string permission;
        std::vector<std::string> modes;  // rule calls in order
        std::string message;
    };
    // The target text decides the modes, and a text that matches none of the known targets falls
    // back to preset. The global target calls the firewall for preset, windows and strict in that
    // order. Both "Allow Access" and plain "allow" count as allow.
    const Case cases[] = {
        {"Preset Mode (Silent Whitelist)", "Allow Access", {"preset"},
         "Rule saved for tool.exe (Preset Mode (Silent Whitelist): ALLOW)."},
        {"Windows Mode (OS Essentials)", "Block Connection", {"windows"},
         "Rule saved for tool.exe (Windows Mode (OS Essentials): BLOCK)."},
        {"Strict Mode (Interactive Prompts)", "Block Connection", {"strict"},
         "Rule saved for tool.exe (Strict Mode (Interactive Prompts): BLOCK)."},
        {"All Modes (Global Policy)", "Allow Access", {"preset", "windows", "strict"},
         "Rule saved for tool.exe (All Modes (Global Policy): ALLOW)."},
        {"Something else", "allow", {"preset"}, "Rule saved for tool.exe (Something else: ALLOW)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Emptying the store leaves only the rows this case adds, so the row check below can be
        // exact.
        ASSERT_TRUE(store_->modify([](ConfigMap& data) { data = ConfigMap::object(); }));
        chosen = tool;
        dialog_choice = AddRuleChoice{c.target, c.permission};
        steps.clear();
        table->add_custom_rule();
        // The verdict is read from the expected message, where it stands in upper case. The search
        // is case-sensitive and none of the targets contains "ALLOW", so a block case is not
        // mistaken for an allow.
        const bool allow = c.message.find("ALLOW") != std::string::npos;
        std::vector<std::string> expected = {"gate Add Program Rule", "file chooser", "dialog " + tool};
        // At each call the file must already hold the verdict for that same mode, so storing has
        // to come before enforcing for each target.
        for (const std::string& mode : c.modes)
            expected.push_back("rule " + tool + (allow ? " allow " : " block ") + mode + " saved=" +
                               (allow ? "allow" : "block"));
        expected.insert(expected.end(), {"refill", "inform " + c.message});
        EXPECT_EQ(steps, expected);
        std::vector<std::string> rows;
        for (const DecisionRecord& record : table->shown("All Modes", "").rows)
            rows.push_back(record.mode_label + " " + record.action);
        std::vector<std::string> wanted;
        // Rows are listed as strict, windows, preset, the reverse of the rule calls. Walking the
        // labels in table order and keeping those found in c.modes gives the wanted list.
        for (const char* label : {"Strict", "Windows", "Preset"}) {
            const std::string mode = ascii_lower(label);
            if (std::find(c.modes.begin(), c.modes.end(), mode) != c.modes.end())
                wanted.push_back(std::string(label) + (allow ? " ALLOWED" : " BLOCKED"));
        }
        EXPECT_EQ(rows, wanted);
    }
}

TEST_F(RulesTableTest, AddStopsBeforeStoringWhatCannotBeEnforced) {
    struct Case {
        std::string name;
        std::optional<std::string> chosen;
        bool dialog_saves;
        std::vector<std::string> steps;  // after the gate and the chooser
    };
    // A quote or line break is caught before the dialog, so those cases expect the message and no
    // dialog line. dialog_saves is true for them and for the cancelled chooser, so a dialog opened
    // by mistake would also leave a stored rule behind.
    const Case cases[] = {
        {"chooser cancelled: no dialog", std::nullopt, true, {}},
        {"dialog cancelled", "C:\\New\\tool.exe", false, {"dialog C:\\New\\tool.exe"}},
        {"double quote", "C:\\New\\a\"b.exe", true,
         {"inform No rule was saved: the program's path contains a double quote or a line break, so no firewall rule "
          "can name it.\n\nC:\\New\\a\"b.exe"}},
        {"line break", "C:\\New\\a\nb.exe", true,
         {"inform No rule was saved: the program's path contains a double quote or a line break, so no firewall rule "
          "can name it.\n\nC:\\New\\a\nb.exe"}},
    };
    // One snapshot serves the whole loop, because none of the cases may write.
    const ConfigMap before = file_payload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = c.chosen;
        dialog_choice = c.dialog_saves ? std::optional<AddRuleChoice>(AddRuleChoice{"All Modes (Global Policy)", "Allow Access"})
                                       : std::nullopt;
        steps.clear();
        table->add_custom_rule();
        std::vector<std::string> expected = {"gate Add Program Rule", "file chooser"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(file_payload(), before);
    }
}

TEST(RulesTableTexts, AddDialogPositionStaysOnScreen) {
    struct Case {
        int left, top, width, height;
        DialogCorner expected;
    };
    // The dialog is centred on the window and then kept from going below zero: 100 + 430 - 210 =
    // 320 and 50 + 300 - 120 = 230. In the second case 150 - 210 and 100 - 120 are negative and
    // become 0. In the third, 861 / 2 is 430, so left would be -280 and becomes 0, while 601 / 2
    // is 300 and top is 190.
    const Case cases[] = {
        {100, 50, 860, 600, {100 + 430 - 210, 50 + 300 - 120}},
        {0, 0, 300, 200, {0, 0}},          // would start left of and above the screen
        {-500, 10, 861, 601, {0, 10 + 300 - 120}},  // integer halves
    };
    for (const Case& c : cases) EXPECT_EQ(add_dialog_position(c.left, c.top, c.width, c.height, 210, 120), c.expected);
}

}  // namespace
}  // namespace varto::ui
