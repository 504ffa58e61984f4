/*
 * Runs the programs checklist and its actions against a real configuration store, with the
 * firewall, the dialogs and the worker threads replaced by hooks. A scan fills the checklist
 * through load(); an action then asks for the password, changes or reads ticks, writes the store
 * and calls the mode or rule hooks. Most hooks append a line to `steps`, so comparing that vector
 * checks both what was called and in which order. Queued tasks run only when a test calls
 * run_workers(). The name filter and the detail text are tested without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../config/config_test_support.h"
#include "ui/model/decision_handlers.h"
#include "ui/model/programs_checklist.h"

namespace varto::ui {
namespace {

// An empty executable stands for a program whose file is not known; such a program is listed and
// can be ticked, but gets no firewall rule.
AppRecord app(std::string name, std::string executable, std::string publisher = "Maker") {
    return AppRecord{std::move(name), std::move(publisher), "", std::move(executable), true};
}

// The result follows the order of the entries, which is the order of the scan, so expected vectors
// can be read position by position against the scanned list.
std::vector<bool> ticks(const ProgramsChecklist& checklist) {
    std::vector<bool> out;
    for (const AppCheckbox& entry : checklist.entries()) out.push_back(entry.checked);
    return out;
}

// The checklist and its actions against a real store; the window's hooks note what
// they were asked, and worker tasks wait in `worker` until the test runs them.
class ProgramsChecklistTest : public testing::ConfigTestBase {
protected:
    // The actions are created last because they take the store, which must exist by then. They
    // work on the same checklist object that the tests load and edit, so later changes to it are
    // seen by them.
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        actions = std::make_unique<ChecklistActions>(checklist, *store_, hooks());
    }

    // The hooks capture the fixture and read its members when they are called, not when they are
    // made. A test can therefore change the mode or an answer at any time after SetUp().
    ChecklistHooks hooks() {
        ChecklistHooks h;
        h.require_app_password = [this](const std::string& reason) {
            steps.push_back("gate " + reason);
            return pin_accepted;
        };
        // Reading the mode records no step, so the expected sequences do not depend on how often
        // it is asked for.
        h.current_mode = [this] { return mode; };
        h.apply_mode = [this](const std::string& m) {
            steps.push_back("apply_mode " + m);
            return firewall_takes_mode;
        };
        h.run_on_worker = [this](std::function<void()> task) {
            steps.push_back("worker");
            worker.push_back(std::move(task));
        };
        h.set_app_rule = [this](const std::string& path, bool allow, const std::string& target) {
            steps.push_back("rule " + path + (allow ? " allow " : " block ") + target);
            // The step is recorded before the throw, so an attempt that fails to start still shows
            // up in `steps`.
            if (rule_throws) throw std::runtime_error("netsh did not start");
            return rule_taken;
        };
        h.sever_app_by_path = [this](const std::string& path) { steps.push_back("sever " + path); };
        h.show_info = [this](const std::string& text) { steps.push_back("info " + text); };
        h.report_enforcement_failure = [this](const std::string& reason) { steps.push_back("failure " + reason); };
        return h;
    }

    // The tasks are moved out before they run. A task that queues more work then adds to the
    // emptied member instead of growing the vector being looped over, and the new work waits for
    // the next call.
    void run_workers() {
        auto tasks = std::move(worker);
        worker.clear();
        for (auto& task : tasks) task();
    }

    // One top-level member of the saved file (null when absent).
    ConfigMap saved(std::string_view key) const {
        // Looks at the file, not at the store object, so the checks cover what was really
        // persisted. Asking contains() first lets an absent key come back as a null map.
        const ConfigMap payload = file_payload();
        const std::string k(key);
        return payload.contains(k) ? payload[k] : ConfigMap();
    }

    // Replaces the stored checklist section only. The in-memory checklist does not change until
    // the test calls load().
    void store_and_reload(const ConfigMap& stored_checklist) {
        store_->modify([&](ConfigMap& data) { data[std::string(USER_MODE_ALLOWED_APPS_KEY)] = stored_checklist; });
    }

    // Declared before `actions`, so it is destroyed after the object that works on it.
    ProgramsChecklist checklist;
    std::unique_ptr<ChecklistActions> actions;
    std::vector<std::string> steps;
    std::vector<std::function<void()>> worker;
    // Starts in a mode where changes are enforced, so a test that does not set it exercises the
    // path that reaches the firewall.
    std::string mode = "preset";
    bool pin_accepted = true;
    bool firewall_takes_mode = true;
    bool rule_taken = true;
    // Takes precedence over `rule_taken`, because the hook throws before it can return that value.
    bool rule_throws = false;
};

// With nothing stored the default ticks are true, false, true, true: only Photo Viewer starts
// unticked. Tests use it when they need a program whose default is off, and Python when they need
// one whose default is on.
const std::vector<AppRecord> FIRST_SCAN = {
    app("Python 3.12", "C:\\Python312\\python.exe"),
    app("Photo Viewer", "C:\\Apps\\Photo\\viewer.exe"),
    app("Visual Studio Build Tools", ""),  // a developer tool without an executable
    app("Code Editor", "C:\\Apps\\VSCodium\\codium.exe"),
};

TEST_F(ProgramsChecklistTest, FirstStartStoresEveryProgramWithAnExecutableWithItsDefaultTick) {
    checklist.load(FIRST_SCAN, *store_);

    EXPECT_EQ(ticks(checklist), (std::vector<bool>{true, false, true, true}));
    // Three records for four entries: the build tools are ticked in the list but have no
    // executable, so this first save leaves them out.
    const ConfigMap expected = ConfigMap::parse(R"({
        "Python 3.12": {"name": "Python 3.12", "path": "C:\\Python312\\python.exe", "allowed": true},
        "Photo Viewer": {"name": "Photo Viewer", "path": "C:\\Apps\\Photo\\viewer.exe", "allowed": false},
        "Code Editor": {"name": "Code Editor", "path": "C:\\Apps\\VSCodium\\codium.exe", "allowed": true}})");
    EXPECT_EQ(saved(USER_MODE_ALLOWED_APPS_KEY), expected);
    EXPECT_TRUE(file_verifies());
}

TEST_F(ProgramsChecklistTest, ALaterStartKeepsStoredTicksAndStoresNothingNew) {
    // Python and Photo Viewer are stored with the opposite of their defaults, so a stored tick
    // cannot be mistaken for a default one. The last record belongs to a program the scan does not
    // list.
    const ConfigMap stored = ConfigMap::parse(R"({
        "Python 3.12": {"name": "Python 3.12", "path": "C:\\Python312\\python.exe", "allowed": false},
        "Photo Viewer": {"name": "Photo Viewer", "path": "C:\\Apps\\Photo\\viewer.exe", "allowed": true},
        "Code Editor": {"name": "Code Editor", "path": "C:\\Apps\\VSCodium\\codium.exe"},
        "curl.exe": {"name": "curl.exe", "path": "C:\\Tools\\curl.exe", "allowed": true}})");
    store_and_reload(stored);
    std::vector<AppRecord> scan = FIRST_SCAN;
    // Of the two new programs this one is ticked by default and the next one is not, which gives
    // the last two expected values.
    scan.push_back(app("Node Runtime", "C:\\Node\\node.exe"));  // newly installed
    scan.push_back(app("Zip Tool", "C:\\Zip\\zip.exe"));          // newly installed

    checklist.load(scan, *store_);

    // Stored ticks win; a record without "allowed" and new programs take the default.
    EXPECT_EQ(ticks(checklist), (std::vector<bool>{false, true, true, true, true, false}));
    // Equality with the original map means more than keeping ticks: the new programs are not
    // added, the record without "allowed" is not completed, and curl.exe is not dropped.
    EXPECT_EQ(saved(USER_MODE_ALLOWED_APPS_KEY), stored);
}

TEST_F(ProgramsChecklistTest, AScanThatFindsNothingOrOnlyProgramsWithoutExecutablesStoresNothing) {
    for (const auto& scan : {std::vector<AppRecord>{}, std::vector<AppRecord>{app("Node Docs", "")}}) {
        // The complete payload is compared, so even writing an empty checklist under the key would
        // fail. That matters because a stored checklist changes how the next start treats its
        // programs.
        const ConfigMap before = file_payload();
        checklist.load(scan, *store_);
        EXPECT_EQ(checklist.size(), scan.size());
        EXPECT_EQ(file_payload(), before);
    }
}

TEST_F(ProgramsChecklistTest, HostileStoredRecordsFallBackToTheDefaultTick) {
    // One record is text instead of an object, the other holds the text "true" instead of a
    // boolean. Photo Viewer staying unticked shows that the text is not taken for the boolean.
    store_and_reload(ConfigMap::parse(R"({"Python 3.12": "yes", "Photo Viewer": {"allowed": "true"}})"));
    checklist.load(FIRST_SCAN, *store_);
    EXPECT_EQ(ticks(checklist), (std::vector<bool>{true, false, true, true}));
}

TEST(ProgramsFilter, MatchesNamesAndExecutablesInAnyLetterCase) {
    // These rows are already in lower case, the form in which the checklist hands them over, so
    // only the query varies in case here.
    const std::vector<ProgramRow> rows = {
        {"firefox", "c:\\program files\\mozilla\\firefox.exe"},
        {"pdf reader", "c:\\apps\\foxit\\reader.exe"},
        {"photo viewer", ""},
        {"chrome", "c:\\chrome\\chrome.exe"},
    };
    // "fox" finds the second row through its folder "foxit" alone. Blanks around the query are
    // trimmed, so a query of spaces counts as empty and shows every row.
    const struct {
        const char* query;
        std::vector<std::size_t> shown;
    } cases[] = {
        {"fox", {0, 1}},
        {"  FoX ", {0, 1}},
        {"", {0, 1, 2, 3}},
        {"   ", {0, 1, 2, 3}},
        {"viewer", {2}},
        {"\\chrome\\", {3}},
        {"zzz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(matching_rows(rows, c.query), c.shown) << c.query;
}

TEST_F(ProgramsChecklistTest, TheFilterSeesLowerCasedNamesAndExecutables) {
    // Mixed case goes in here, so rows() has to deliver the lower-case form the filter works on.
    // "PDF" can match only through its folder, and "Note" has no executable to match.
    checklist.load({app("FireFox", "C:\\Mozilla\\FIREFOX.EXE"), app("PDF", "C:\\FoxIt\\r.exe"), app("Note", "")},
                   *store_);
    EXPECT_EQ(matching_rows(checklist.rows(), "fox"), (std::vector<std::size_t>{0, 1}));
}

TEST_F(ProgramsChecklistTest, AllowBrowsersTicksExactlyTheNamesHoldingABrowserWord) {
    // In this mode the button changes ticks without storing or applying them, which is why the
    // password question is the only step expected at the end.
    mode = "windows";
    // A browser word counts anywhere inside a name, even in the middle of another word. "Ed Gem"
    // stays out because the space breaks up "edge".
    const std::vector<std::pair<std::string, bool>> names = {
        {"Tor Browser", true},      {"Microsoft Edge", true}, {"Storage Explorer", true},  // "tor" inside
        {"Knowledge Base", true},   {"Google Chrome", true},  {"Operator Console", true},  // "edge", "opera"
        {"Mozilla Firefox", true},  {"Brave", true},          {"Vivaldi", true},
        {"Python 3.12", false},     {"Notepad", false},       {"Ed Gem", false},
    };
    std::vector<AppRecord> scan;
    std::vector<bool> expected;
    for (const auto& [name, browser] : names) {
        scan.push_back(app(name, "C:\\x\\" + name + ".exe"));
        expected.push_back(browser);
    }
    checklist.load(scan, *store_);
    // Starting with everything ticked makes the three false rows meaningful: the button must clear
    // other programs as well as tick browsers.
    checklist.set_all(true);

    ASSERT_TRUE(actions->select_browsers_only());
    EXPECT_EQ(ticks(checklist), expected);
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Allow Browsers Only"}));
}

TEST_F(ProgramsChecklistTest, BulkButtonsStoreAndApplyAtOnceOnlyInUserAndPresetMode) {
    // Python is ticked by default and Viewer is not, so each of the two buttons has at least one
    // tick to change.
    const std::vector<AppRecord> scan = {app("Python 3.12", "C:\\py.exe"), app("Viewer", "")};
    const struct {
        const char* mode;
        bool applies;
    } cases[] = {{"preset", true}, {"user", true}, {"strict", false}, {"windows", false}, {"sandbox", false}};
    using Button = bool (ChecklistActions::*)();
    // Member function pointers let both buttons go through the same checks in each mode.
    const struct {
        Button button;
        const char* reason;
        std::vector<bool> ticks;
    } buttons[] = {{&ChecklistActions::select_all, "Select All Applications", {true, true}},
                   {&ChecklistActions::deselect_all, "Deselect All Applications", {false, false}}};
    for (const auto& c : cases) {
        for (const auto& b : buttons) {
            // Ticks saved in an earlier round would win over the defaults at the next load(), so
            // both stored sections are removed to give each round the same start.
            store_->modify([](ConfigMap& data) {
                data.erase(std::string(USER_MODE_ALLOWED_APPS_KEY));
                data.erase(std::string(PRESET_RULES_KEY));
            });
            checklist.load(scan, *store_);
            // Taken after load(), because load() itself writes the first checklist; an earlier
            // copy would differ even if the button stored nothing.
            const ConfigMap before = file_payload();
            mode = c.mode;
            steps.clear();

            // The extra parentheses are needed because a call binds tighter than ->*, and get()
            // because std::unique_ptr does not provide that operator.
            ASSERT_TRUE((actions.get()->*b.button)());
            EXPECT_EQ(ticks(checklist), b.ticks) << c.mode << " " << b.reason;
            // "user" and "preset" lead to the same request: the firewall is asked for "preset" in
            // both.
            if (c.applies) {
                // No second question and no message.
                EXPECT_EQ(steps, (std::vector<std::string>{std::string("gate ") + b.reason, "apply_mode preset"}));
                EXPECT_EQ(saved(USER_MODE_ALLOWED_APPS_KEY), checklist.stored_checklist()) << c.mode;
            } else {
                EXPECT_EQ(steps, (std::vector<std::string>{std::string("gate ") + b.reason}));
                EXPECT_EQ(file_payload(), before) << c.mode;
            }
        }
    }
}

TEST_F(ProgramsChecklistTest, ARefusedPinLeavesBulkTicksAndApplyAlone) {
    checklist.load(FIRST_SCAN, *store_);
    // Copied after load() has made its own first save, so any difference later comes from the
    // buttons.
    const ConfigMap before = file_payload();
    const std::vector<bool> ticks_before = ticks(checklist);
    pin_accepted = false;
    EXPECT_FALSE(actions->select_all());
    EXPECT_FALSE(actions->deselect_all());
    EXPECT_FALSE(actions->select_browsers_only());
    actions->apply_preset_mode(true);
    EXPECT_EQ(ticks(checklist), ticks_before);
    EXPECT_EQ(file_payload(), before);
    // Each action asks with its own reason and stops at the refusal, without opening a message
    // box.
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Select All Applications", "gate Deselect All Applications",
                                               "gate Allow Browsers Only", "gate Apply Preset Rules"}));
}

// Before the scan has listed the programs the checklist is empty: applying it would
// store an empty whitelist over the user's. Nothing is asked, stored or applied until
// a scan succeeds, and a failed scan says why and offers another.
TEST_F(ProgramsChecklistTest, NothingIsAppliedUntilTheScanHasListedThePrograms) {
    // Puts a rule in the file that could be lost, and with the opposite value of what the final
    // step writes, so both an early apply and the late one are visible.
    store_->modify([](ConfigMap& data) {
        data[std::string(PRESET_RULES_KEY)] = ConfigMap::parse(R"({"C:\\Apps\\Photo\\viewer.exe": "allow"})");
    });
    const ConfigMap before = file_payload();
    // Both forms of apply_preset_mode() are tried. The empty `steps` below shows that the password
    // is not asked for either.
    auto press_everything = [&] {
        EXPECT_FALSE(actions->select_all());
        EXPECT_FALSE(actions->deselect_all());
        EXPECT_FALSE(actions->select_browsers_only());
        actions->apply_preset_mode(true);
        actions->apply_preset_mode(false);
    };
    // The three values are whether actions are allowed, the text to show, and whether another scan
    // is offered. The last is true only after a failure.
    EXPECT_EQ(checklist.status(), (ScanStatus{false, "Scanning installed programs\u2026", false}));
    press_everything();
    checklist.scan_failed("registry not readable");
    EXPECT_EQ(checklist.status(),
              (ScanStatus{false,
                          "The installed programs could not be listed (registry not readable). Nothing can be applied "
                          "until a scan succeeds.",
                          true}));
    press_everything();
    // Starting again after a failure does not make the list usable; readiness returns only with
    // load().
    checklist.scan_started();
    EXPECT_FALSE(checklist.status().ready);
    press_everything();
    EXPECT_EQ(steps, std::vector<std::string>{});
    EXPECT_EQ(file_payload(), before);

    checklist.load(FIRST_SCAN, *store_);
    EXPECT_EQ(checklist.status(), (ScanStatus{true, "", false}));
    EXPECT_TRUE(actions->deselect_all());
    // The same button that was refused above now takes effect, turning the earlier "allow" for
    // this path into "block".
    EXPECT_EQ(saved(PRESET_RULES_KEY).value("C:\\Apps\\Photo\\viewer.exe", ""), "block");
}

TEST_F(ProgramsChecklistTest, ApplyReplacesTheChecklistsOwnEntriesAndEnforcesOnlyInUserAndPresetMode) {
    // The count of 3 is Python, the build tools and the code editor. It counts ticks, not rules:
    // the build tools have no executable and add no rule.
    const struct {
        const char* mode;
        std::vector<std::string> steps;
    } cases[] = {
        {"preset",
         {"gate Apply Preset Rules", "apply_mode preset",
          "info Preset Mode applied!\n3 program(s) whitelisted. All others silently blocked."}},
        {"user",
         {"gate Apply Preset Rules", "apply_mode preset",
          "info Preset Mode applied!\n3 program(s) whitelisted. All others silently blocked."}},
        {"strict",
         {"gate Apply Preset Rules",
          "info Preset rules saved. Switch to Preset Mode on the Main tab to enforce."}},
    };
    for (const auto& c : cases) {
        // A prompt answer stored earlier under a file name, and a decision of the older map.
        store_->modify([](ConfigMap& data) {
            // curl.exe is in none of the scanned records, so whatever happens to its three entries
            // shows how apply treats data that is not its own.
            data[std::string(USER_MODE_ALLOWED_APPS_KEY)] =
                ConfigMap::parse(R"({"curl.exe": {"name": "curl.exe", "path": "C:\\curl.exe", "allowed": true}})");
            data[std::string(PRESET_RULES_KEY)] = ConfigMap::parse(R"({"C:\\curl.exe": "allow"})");
            data[std::string(USER_MODE_RULES_KEY)] = ConfigMap::parse(R"({"C:\\curl.exe": "allow"})");
        });
        // A checklist is already stored, so this load() writes nothing; the four scanned programs
        // found in the file later were put there by the apply.
        checklist.load(FIRST_SCAN, *store_);
        mode = c.mode;
        steps.clear();

        actions->apply_preset_mode(true);

        EXPECT_EQ(steps, c.steps) << c.mode;
        // The prompt's answer for a program the scan did not list stays.
        EXPECT_EQ(saved(USER_MODE_ALLOWED_APPS_KEY), ConfigMap::parse(R"({
            "curl.exe": {"name": "curl.exe", "path": "C:\\curl.exe", "allowed": true},
            "Python 3.12": {"name": "Python 3.12", "path": "C:\\Python312\\python.exe", "allowed": true},
            "Photo Viewer": {"name": "Photo Viewer", "path": "C:\\Apps\\Photo\\viewer.exe", "allowed": false},
            "Visual Studio Build Tools": {"name": "Visual Studio Build Tools", "path": "", "allowed": true},
            "Code Editor": {"name": "Code Editor", "path": "C:\\Apps\\VSCodium\\codium.exe", "allowed": true}})"))
            << c.mode;
        // Rules are keyed by path, so the four programs yield three rules, and the one for
        // curl.exe stays beside them.
        EXPECT_EQ(saved(PRESET_RULES_KEY), ConfigMap::parse(R"({"C:\\curl.exe": "allow", "C:\\Python312\\python.exe": "allow",
            "C:\\Apps\\Photo\\viewer.exe": "block", "C:\\Apps\\VSCodium\\codium.exe": "allow"})"))
            << c.mode;
        // Applying the list leaves this map alone, unlike a single tick, which writes to it as
        // well.
        EXPECT_EQ(saved(USER_MODE_RULES_KEY), ConfigMap::parse(R"({"C:\\curl.exe": "allow"})")) << c.mode;
    }
}

// The box says what happened: a list that could not be saved is not applied, and a
// mode the firewall refused is not called applied.
TEST_F(ProgramsChecklistTest, ApplySaysWhenTheSaveOrTheFirewallFailed) {
    checklist.load(FIRST_SCAN, *store_);
    // The save comes first and succeeds, then the mode is refused, so the message has to keep the
    // two results apart.
    firewall_takes_mode = false;
    steps.clear();
    actions->apply_preset_mode(true);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "gate Apply Preset Rules", "apply_mode preset",
                         "info \u26A0 The preset rules were saved, but the firewall did not apply Preset Mode."}));

    // Placed after load() and the first apply, both of which need to write. The firewall would now
    // accept the mode, so the missing "apply_mode" step can only come from the failed save.
    block_saves();
    firewall_takes_mode = true;
    steps.clear();
    actions->apply_preset_mode(true);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "gate Apply Preset Rules",
                         "info \u26A0 The preset rules could not be saved; they were not applied to the firewall."}));
}

TEST_F(ProgramsChecklistTest, ASingleTickIsStoredAndEnforcedOnAWorkerInUserAndPresetMode) {
    const struct {
        const char* mode;
        bool enforced;
    } cases[] = {{"preset", true}, {"user", true}, {"strict", false}, {"windows", false}};
    for (const auto& c : cases) {
        checklist.load(FIRST_SCAN, *store_);
        mode = c.mode;
        steps.clear();
        // Despite its name the variable points to the Python entry. It is fetched after each
        // load(), which fills the entries it points into.
        AppCheckbox* viewer = checklist.find("Python 3.12");
        viewer->checked = false;  // the box flipped before the handler runs

        ASSERT_TRUE(actions->on_checkbox_toggled("Python 3.12"));
        EXPECT_EQ(saved(USER_MODE_ALLOWED_APPS_KEY)["Python 3.12"],
                  ConfigMap::parse(R"({"name": "Python 3.12", "path": "C:\\Python312\\python.exe", "allowed": false})"));
        // One tick is stored in three places: the checklist under the program's name, and both
        // rule maps under its path. This is checked before the workers run, so storing happens in
        // the handler and does not wait for them.
        EXPECT_EQ(saved(PRESET_RULES_KEY)["C:\\Python312\\python.exe"], "block");
        EXPECT_EQ(saved(USER_MODE_RULES_KEY)["C:\\Python312\\python.exe"], "block");
        run_workers();
        // Blocking sets the rule first and then cuts the connections of that path. In the other
        // modes no task is queued, so the password question stays the only step.
        if (c.enforced) {
            EXPECT_EQ(steps, (std::vector<std::string>{"gate Change Application Permission", "worker",
                                                       "rule C:\\Python312\\python.exe block preset",
                                                       "sever C:\\Python312\\python.exe"}))
                << c.mode;
        } else {
            EXPECT_EQ(steps, (std::vector<std::string>{"gate Change Application Permission"})) << c.mode;
        }
        // Ticking again allows and cuts nothing.
        steps.clear();
        viewer->checked = true;
        ASSERT_TRUE(actions->on_checkbox_toggled("Python 3.12"));
        run_workers();
        if (c.enforced) {
            EXPECT_EQ(steps, (std::vector<std::string>{"gate Change Application Permission", "worker",
                                                       "rule C:\\Python312\\python.exe allow preset"}));
        }
    }
}

// Untick and tick fast: the firewall must end as the box shows, whatever order the
// workers would have run in. Ticks wait in one queue that one worker drains.
TEST_F(ProgramsChecklistTest, QuickTicksReachTheFirewallInOrderAndEndAsTheBoxShows) {
    checklist.load(FIRST_SCAN, *store_);
    AppCheckbox* python = checklist.find("Python 3.12");
    AppCheckbox* viewer = checklist.find("Photo Viewer");
    // Four toggles leave the box ticked. Each one goes through the handler just as a click would,
    // but no worker has run yet.
    for (bool tick : {false, true, false, true}) {
        python->checked = tick;
        ASSERT_TRUE(actions->on_checkbox_toggled("Python 3.12"));
    }
    viewer->checked = true;
    ASSERT_TRUE(actions->on_checkbox_toggled("Photo Viewer"));
    // A slow pool may run the tasks it was given in any order: the last first.
    std::reverse(worker.begin(), worker.end());
    // Drops the password and worker steps recorded while ticking, leaving only what the drained
    // queue does.
    steps.clear();
    run_workers();
    // Five ticks become two rule calls. The false, true, false, true of Python collapse into its
    // final "allow", so no block and no cut ever happen, and Photo Viewer follows because it was
    // queued later.
    EXPECT_EQ(steps, (std::vector<std::string>{"rule C:\\Python312\\python.exe allow preset",
                                               "rule C:\\Apps\\Photo\\viewer.exe allow preset"}));
    EXPECT_EQ(saved(PRESET_RULES_KEY)["C:\\Python312\\python.exe"], "allow");

    // Once drained, the next tick starts a worker again.
    python->checked = false;
    // Draining must end the state in which a worker counts as running. Otherwise this tick would
    // wait in the queue with nobody to take it and `steps` would stay empty.
    ASSERT_TRUE(actions->on_checkbox_toggled("Python 3.12"));
    steps.clear();
    run_workers();
    EXPECT_EQ(steps, (std::vector<std::string>{"rule C:\\Python312\\python.exe block preset",
                                               "sever C:\\Python312\\python.exe"}));
}

TEST_F(ProgramsChecklistTest, ATickOfAProgramWithoutExecutableIsOnlyStoredUnderItsName) {
    checklist.load(FIRST_SCAN, *store_);
    checklist.find("Visual Studio Build Tools")->checked = false;
    ASSERT_TRUE(actions->on_checkbox_toggled("Visual Studio Build Tools"));
    EXPECT_EQ(saved(USER_MODE_ALLOWED_APPS_KEY)["Visual Studio Build Tools"],
              ConfigMap::parse(R"({"name": "Visual Studio Build Tools", "path": "", "allowed": false})"));
    // An empty path must not become a key in the rule map, where it would name no program.
    EXPECT_FALSE(saved(PRESET_RULES_KEY).contains(""));
    // The mode is "preset", which normally enforces a tick, so the missing task is due to the
    // empty path alone.
    EXPECT_TRUE(worker.empty());
}

TEST_F(ProgramsChecklistTest, ARefusedPinFlipsTheTickBackAndLeavesNoTrace) {
    checklist.load(FIRST_SCAN, *store_);
    const ConfigMap before = file_payload();
    pin_accepted = false;
    // This program is unticked by default, so the click sets it to true and the refusal has to
    // bring back false.
    checklist.find("Photo Viewer")->checked = true;  // the click

    EXPECT_FALSE(actions->on_checkbox_toggled("Photo Viewer"));
    EXPECT_FALSE(checklist.find("Photo Viewer")->checked);
    EXPECT_EQ(file_payload(), before);
    EXPECT_TRUE(worker.empty());
}

TEST_F(ProgramsChecklistTest, AFirewallThatRefusesATickIsReportedAndTheCutStillHappens) {
    checklist.load(FIRST_SCAN, *store_);
    // The first two values are what the rule hook returns and whether it throws. A refused rule is
    // still followed by the cut and then reported; a throw skips the cut and reports the
    // exception's own text; an accepted rule reports nothing.
    const struct {
        bool taken;
        bool throws;
        std::vector<std::string> steps;
    } cases[] = {
        {false, false,
         {"rule C:\\Apps\\Photo\\viewer.exe block preset", "sever C:\\Apps\\Photo\\viewer.exe",
          "failure the block rule for C:\\Apps\\Photo\\viewer.exe did not reach the firewall"}},
        {true, true, {"rule C:\\Apps\\Photo\\viewer.exe block preset", "failure netsh did not start"}},
        {true, false, {"rule C:\\Apps\\Photo\\viewer.exe block preset", "sever C:\\Apps\\Photo\\viewer.exe"}},
    };
    for (const auto& c : cases) {
        rule_taken = c.taken;
        rule_throws = c.throws;
        steps.clear();
        // Called directly, so neither the password question nor the worker appears in the expected
        // steps.
        actions->apply_single_app_toggle("C:\\Apps\\Photo\\viewer.exe", false);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(ProgramsChecklistTest, APromptAnswerTicksOnlyTheFirstEntryOfThatExecutable) {
    // The first two entries share one executable, written in different letter case, so the answer
    // could fit both.
    checklist.load({app("Editor", "C:\\Ed\\ed.exe"), app("Editor Beta", "c:\\ED\\ED.EXE"), app("Other", "")},
                   *store_);
    checklist.set_all(false);
    // The path is given in yet another casing, and the returned value is the position of the entry
    // that was ticked.
    EXPECT_EQ(checklist.tick_executable("C:\\ed\\Ed.exe", true), std::optional<std::size_t>(0));
    EXPECT_EQ(ticks(checklist), (std::vector<bool>{true, false, false}));
    // The full path is compared: the same file name in another folder matches nothing and changes
    // no tick.
    EXPECT_EQ(checklist.tick_executable("C:\\Elsewhere\\ed.exe", true), std::nullopt);
    EXPECT_EQ(checklist.tick_executable("", true), std::nullopt);  // "Other" has no executable
    EXPECT_EQ(ticks(checklist), (std::vector<bool>{true, false, false}));
}

TEST(ProgramsChecklistTexts, DetailLineNamesThePublisherAndTheExecutable) {
    EXPECT_EQ(program_detail_text(app("A", "C:\\a.exe", "Maker")), "Publisher: Maker | C:\\a.exe");
    // An empty publisher is left blank, which gives two spaces before the bar, while an empty
    // executable is replaced by a fixed text.
    EXPECT_EQ(program_detail_text(app("A", "", "")), "Publisher:  | Auto-located");
}

}  // namespace
}  // namespace varto::ui
