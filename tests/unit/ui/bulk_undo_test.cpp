/*
 * Applies bulk changes to a ConfigManager, undoes them and checks both the stored data and the
 * steps that bring the firewall and the blocked sites in line. The fixture fills the store with
 * fixed data, and its hooks write a text line into a shared log for the effects they stand for, so
 * a test compares the order of steps as well as their content. The parameterized test takes a
 * snapshot, makes one change, empties the log, undoes and compares. The other tests run the import
 * itself with single hooks replaced.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../config/config_test_support.h"
#include "core/config/decisions_transfer.h"
#include "core/config/undo_journal.h"
#include "ui/model/app_services.h"
#include "ui/model/decisions_transfer_flow.h"
#include "ui/model/programs_checklist.h"
#include "ui/model/rules_table.h"
#include "ui/model/site_blocker.h"

namespace varto::ui {
namespace {

const char* const BULK_UNDO_STORED = R"({
    "mode": "strict",
    "strict_mode_rules": {"C:\\Tools\\curl.exe": "block", "C:\\Apps\\Jos\u00e9.exe": "allow"},
    "windows_mode_rules": {"C:\\Windows\\notepad.exe": "allow"},
    "preset_rules": {"C:\\Python\\python.exe": "allow"},
    "user_mode_rules": {"C:\\Python\\python.exe": "allow"},
    "user_mode_allowed_apps": {"Python": {"name": "Python", "path": "C:\\Python\\python.exe", "allowed": true}},
    "blocked_domains": ["example.com", "news.example"],
    "blocked_keywords": ["casino"]})";

// Every bulk change, then "Undo Last Change": the stored decisions and sites are those
// from before the change, and the firewall and the hosts file are brought back in step
// through the same steps as the views' own changes.
class BulkUndoTest : public testing::ConfigTestBase {
public:
    // Public, like flow and keep(), because the change functions below are free functions that get
    // the fixture by reference.
    ConfigManager& store() { return *store_; }
    std::unique_ptr<DecisionsTransferFlow> flow;

protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        // The starting data goes in without passing the journal, so a test begins with nothing to
        // undo. Journal and flow are built on *store_ and have to come after it.
        ASSERT_TRUE(store_->modify([](ConfigMap& data) { data.update(ConfigMap::parse(BULK_UNDO_STORED)); }));
        journal = std::make_unique<UndoJournal>(*store_);
        flow = std::make_unique<DecisionsTransferFlow>(*store_, *journal, flow_hooks());
    }

public:
    // The returned function looks up the journal through this when it is called, so the fixture
    // must outlive every hook that holds it.
    std::function<void(std::string_view, const std::vector<std::string>&)> keep() {
        return [this](std::string_view label, const std::vector<std::string>& keys) { journal->keep(label, keys); };
    }

protected:
    TransferHooks flow_hooks() {
        // By default each question gets the answer that lets the change go on: a path, Replace,
        // yes. The password hook stays unset, and an import then runs without a gate; tests of the
        // gate set it themselves.
        TransferHooks h;
        h.choose_import_path = [] { return std::optional<std::string>("C:\\Users\\me\\decisions.json"); };
        // The path is ignored and import_text is read at the time of the call, so a test chooses
        // the file's content by assigning that member.
        h.read_file = [this](const std::string&) { return transfer::read_decisions(import_text); };
        h.ask_import = [](const std::string&) { return ImportChoice::Replace; };
        h.confirm = [](const std::string&) { return true; };
        // Runs the step on the spot, so the log is complete when the flow's call returns, with
        // "busy" ahead of whatever the step does.
        h.run_busy = [this](const std::function<void()>& step) {
            steps.push_back("busy");
            step();
        };
        h.clear_pelmor_rules = [this] {
            steps.push_back("clear");
            return true;
        };
        h.apply_mode_and_wait = [this](const std::string& mode) {
            // The rules are read from the store at this moment. An undo that applied the mode
            // before putting the data back would log the changed rules and fail the comparison.
            steps.push_back("apply_mode " + mode + " " + store_->get("strict_mode_rules", {}).dump());
            return true;
        };
        h.apply_blocks = [this](const std::vector<std::string>& domains, const std::vector<std::string>& keywords) {
            steps.push_back("blocks " + ConfigMap(domains).dump() + " " + ConfigMap(keywords).dump());
            return true;
        };
        h.current_mode = [] { return std::string("strict"); };
        h.inform = [this](const std::string& text) { steps.push_back("inform " + text); };
        return h;
    }

    ConfigMap stored_keys() const {
        ConfigMap kept = ConfigMap::object();
        const ConfigMap data = store_->snapshot();
        // Limited to the keys an import can touch. A key that is absent gets a default value
        // instead of being left out, so both snapshots have the same keys.
        for (const std::string& key : transfer::imported_keys()) kept[key] = data.value(key, ConfigMap());
        return kept;
    }

    std::unique_ptr<UndoJournal> journal;
    std::vector<std::string> steps;
    // Made by the exporter, so it has the format that read_decisions expects. It shares no entry
    // with the stored data: one new decision and one new site.
    std::string import_text = transfer::export_text(ConfigMap::parse(
        R"({"strict_mode_rules": {"C:\\Other.exe": "allow"}, "blocked_domains": ["other.org"]})"));
};

// One bulk change and what its undo must do: label is the name the journal gives it, decisions and
// sites say which of the two groups of steps must be replayed.
struct BulkCase {
    const char* name;
    std::function<void(BulkUndoTest&)> change;
    std::string label;
    bool decisions;
    bool sites;
};

void clear_all_rules(BulkUndoTest& test) {
    RulesTableHooks h;
    h.keep_for_undo = test.keep();
    RulesTable(test.store(), h).clear_for_filter("All Modes");
}

void delete_one_rule(BulkUndoTest& test) {
    RulesTableHooks h;
    h.keep_for_undo = test.keep();
    // Which record comes first does not matter, but there must be one; the fixture's data provides
    // it.
    const std::vector<DecisionRecord> records = test.store().get_all_user_decisions();
    RulesTable(test.store(), h).remove(records.front());
}

void apply_preset(BulkUndoTest& test) {
    ProgramsChecklist checklist;
    checklist.load({AppRecord{"Zip Tool", "Maker", "", "C:\\Zip\\zip.exe", true},
                    AppRecord{"Python", "Maker", "", "C:\\Python\\python.exe", true}},
                   test.store());
    ChecklistHooks h;
    h.keep_for_undo = test.keep();
    // Python is stored as allowed, so deselecting before applying makes the result differ from the
    // stored rules. The two action objects are temporaries; the selection passes from one to the
    // other through the checklist they share.
    ChecklistActions(checklist, test.store(), h).deselect_all();
    ChecklistActions(checklist, test.store(), h).apply_preset_mode(false);
}

void import_with_replace(BulkUndoTest& test) { test.flow->import_decisions(); }

void remove_all_sites(BulkUndoTest& test) {
    AppServices services;
    SiteBlockerUi ui;
    ui.confirm_remove_all = [] { return true; };
    // The job is dropped, not run: here only the change to the store counts, and the log is
    // checked for the undo's steps alone.
    ui.start_worker = [](std::function<void()>) {};
    ui.keep_for_undo = test.keep();
    SiteBlockerPage page(test.store(), services, ui);
    page.load();
    page.remove_all();
}

class BulkUndo : public BulkUndoTest, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(BulkUndo, UndoPutsBackTheStoredDataAndBringsTheFirewallInStep) {
    const ConfigMap before = stored_keys();
    GetParam().change(*this);
    // Guards the test against passing for nothing: with a change that did nothing, the comparison
    // after the undo would hold anyway.
    ASSERT_NE(stored_keys(), before) << "the change changed nothing";
    // An import logs steps of its own, which must not mix with those of the undo.
    steps.clear();

    flow->undo_last_change();

    EXPECT_EQ(stored_keys(), before);
    EXPECT_EQ(file_payload()["strict_mode_rules"], before["strict_mode_rules"]) << "saved";
    // The expected order is fixed: the old firewall rules are cleared before the mode is applied,
    // sites follow decisions, and the message comes last. Groups the change did not touch must be
    // missing.
    std::vector<std::string> expected = {"busy"};
    if (GetParam().decisions) {
        expected.push_back("clear");
        expected.push_back("apply_mode strict " + before["strict_mode_rules"].dump());
    }
    if (GetParam().sites) expected.push_back(R"(blocks ["example.com","news.example"] ["casino"])");
    expected.push_back("inform Undone: " + GetParam().label + ".");
    EXPECT_EQ(steps, expected);
    // An undo uses up its entry, so the same change can't be undone twice.
    EXPECT_FALSE(journal->last_label().has_value());
}

// The import is the one case that touches both decisions and sites. The names become part of the
// test names, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryBulkChange, BulkUndo,
    ::testing::Values(BulkCase{"clear_rules", clear_all_rules, "Clear Rules for Mode", true, false},
                      BulkCase{"delete_rule", delete_one_rule, "Delete Rule", true, false},
                      BulkCase{"apply_preset", apply_preset, "Apply to Preset Mode", true, false},
                      BulkCase{"import", import_with_replace, "Import Decisions", true, true},
                      BulkCase{"remove_all_sites", remove_all_sites, "Remove All Blocks", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BulkUndoTest, WithNothingKeptTheUndoSaysSoAndTouchesNothing) {
    flow->undo_last_change();
    EXPECT_EQ(steps, (std::vector<std::string>{"inform There is no bulk change to undo."}));
}

TEST_F(BulkUndoTest, ImportCancelledAtThePreviewChangesNothing) {
    TransferHooks h = flow_hooks();
    std::string preview;
    h.ask_import = [&](const std::string& text) {
        preview = text;
        return ImportChoice::Cancel;
    };
    const ConfigMap before = stored_keys();
    DecisionsTransferFlow(*store_, *journal, h).import_decisions();
    EXPECT_EQ(preview,
              "Adds 1 decision, changes 0, leaves 0 as they are; adds 1 site\n"
              "Replace would also remove 6 decisions and 3 sites that the file does not hold.");
    EXPECT_EQ(stored_keys(), before);
    EXPECT_TRUE(steps.empty());
    // Cancelling must leave no journal entry either, or a later undo would offer a change that was
    // never made.
    EXPECT_FALSE(journal->last_label().has_value());
}

TEST_F(BulkUndoTest, ImportWithMergeStoresThenClearsAndAppliesTheModeAndTheSites) {
    TransferHooks h = flow_hooks();
    h.ask_import = [](const std::string&) { return ImportChoice::Merge; };
    h.require_app_password = [this](const std::string& reason) {
        steps.push_back("gate " + reason);
        return true;
    };
    DecisionsTransferFlow(*store_, *journal, h).import_decisions();
    EXPECT_EQ(store_->get("strict_mode_rules", {}),
              ConfigMap::parse(R"({"C:\\Tools\\curl.exe": "block", "C:\\Apps\\Jos\u00e9.exe": "allow",
                                   "C:\\Other.exe": "allow"})"));
    // The gate is asked once, before the busy step. Merging keeps both stored strict rules and
    // adds C:\Other.exe, and the site step gets the full merged list, not just the new domain.
    const std::vector<std::string> expected = {
        "gate Import Decisions", "busy", "clear",
        "apply_mode strict " + store_->get("strict_mode_rules", {}).dump(),
        R"(blocks ["example.com","news.example","other.org"] ["casino"])",
        "inform Merged: added 1 decision, changed 0, left 0 as they were; added 1 site."};
    EXPECT_EQ(steps, expected);
}

TEST_F(BulkUndoTest, ThePreviewCountsTheRefusedEntries) {
    // A double quote inside the path gets an entry refused; one and two such entries check the
    // singular and plural wording. The first element names its type because the list's type is
    // deduced from it, which lets the second be plain braces.
    for (const auto& [paths, line] : {std::pair<std::string, std::string>{R"("C:\\a\"b.exe": "allow")",
                                                                          "1 entry of the file is refused and left out."},
                                      {R"("C:\\a\"b.exe": "allow", "C:\\c\"d.exe": "block")",
                                       "2 entries of the file are refused and left out."}}) {
        import_text = R"({"format": "varto-firewall-decisions", "version": 1, "decisions": {"strict": {)" + paths + "}}}";
        TransferHooks h = flow_hooks();
        std::string preview;
        h.ask_import = [&](const std::string& text) {
            preview = text;
            return ImportChoice::Cancel;
        };
        DecisionsTransferFlow(*store_, *journal, h).import_decisions();
        EXPECT_TRUE(preview.ends_with("\n" + line)) << preview;
    }
}

TEST_F(BulkUndoTest, ImportRefusedByThePinGateReadsNothing) {
    TransferHooks h = flow_hooks();
    h.require_app_password = [](const std::string&) { return false; };
    // The default hook reads without logging, so this one leaves a trace: an empty log then proves
    // that the refusal came before the file was read.
    h.read_file = [this](const std::string&) {
        steps.push_back("read");
        return transfer::ReadResult{};
    };
    DecisionsTransferFlow(*store_, *journal, h).import_decisions();
    EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace varto::ui
