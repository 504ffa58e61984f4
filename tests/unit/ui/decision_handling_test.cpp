/*
 * Drives the decision handlers against a real store while recording hooks stand in for the
 * firewall, the checklist, the rules table and the warnings. An answer passes through one helper
 * to one of three handlers, and the hooks append what they are asked to a shared list, so
 * comparing that list checks both what was done and in which order. Stored decisions are checked
 * in the saved file. Deferred work waits in queues until a test runs them, which lets a test look
 * at the state in between. The last fixture puts prompts and a router in front of the same
 * handlers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../config/config_test_support.h"
#include "ui/model/connection_prompts.h"
#include "ui/model/decision_handlers.h"
#include "ui/model/prompt_routing.h"
#include "ui/model/ui_task_queue.h"

namespace varto::ui {
namespace {

// The handlers against a real store; the core's hooks note what they were asked, and
// the firewall rule notes what the saved file held at that moment.
class DecisionHandlingTest : public testing::ConfigTestBase {
protected:
    // The handlers come last because they are built on *store_, which has to exist by then. One
    // test calls this again in mid-run, so it replaces the handlers but does not empty the
    // recording lists.
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        handlers = std::make_unique<DecisionHandlers>(*store_, hooks());
    }

    // The lambdas write into the fixture's members, so a test steers them between answers through
    // rule_taken and view and reads the outcome from steps and warnings.
    DecisionHooks hooks() {
        DecisionHooks h;
        // The file is read while the rule is being set, and to_string turns the comparison into 1
        // or 0. On a store without decisions, a rule set ahead of the save would log saved=0,
        // which is how the order of storing and enforcing is checked.
        h.set_app_rule = [this](const std::string& path, bool allow, const std::string& mode) {
            steps.push_back("rule " + path + (allow ? " allow " : " block ") + mode + " saved=" +
                            std::to_string(saved_decision_count() > 0));
            return rule_taken;
        };
        // Worded differently from the hook above so that steps shows which of the two rule hooks
        // was called.
        h.set_session_rule = [this](const std::string& path, bool allow, const std::string& mode) {
            steps.push_back("this run's rule " + path + (allow ? " allow " : " block ") + mode);
            return rule_taken;
        };
        h.sever_app_by_path = [this](const std::string& path) { steps.push_back("sever " + path); };
        h.tick_checklist = [this](const std::string& path, bool allow) {
            steps.push_back("tick " + path + (allow ? " on" : " off"));
        };
        h.render_rules_table = [this] { steps.push_back("rules table"); };
        h.active_nav = [this] { return view; };
        // The step is logged at once but the task only waits in later, so a test can tell the
        // request for a redraw from the redraw itself.
        h.schedule = [this](std::function<void()> task) {
            steps.push_back("scheduled");
            later.push(std::move(task));
        };
        h.show_warning = [this](const std::string& text) { warnings.push_back(text); };
        return h;
    }

    // Decisions of every map in the saved file.
    std::size_t saved_decision_count() const {
        // Counts entries, not answers: a remembered user mode answer lands in three of these maps
        // and adds 3, while a windows or strict one adds 1. A key that is absent or not an object
        // adds nothing.
        const ConfigMap saved = file_payload();
        std::size_t count = 0;
        for (std::string_view key : {STRICT_MODE_RULES_KEY, WINDOWS_MODE_RULES_KEY, USER_MODE_RULES_KEY,
                                     PRESET_RULES_KEY, USER_MODE_ALLOWED_APPS_KEY}) {
            const std::string k(key);
            if (saved.contains(k) && saved[k].is_object()) count += saved[k].size();
        }
        return count;
    }

    std::unique_ptr<DecisionHandlers> handlers;
    std::vector<std::string> steps;
    std::vector<std::string> warnings;
    // What both rule hooks return; false plays a firewall that turns the rule down.
    bool rule_taken = true;
    // Starts on a view other than the rules table, so the exact step lists compared below need no
    // "scheduled" entry.
    std::string view = std::string(VIEW_PROGRAM_CONTROL_MAIN);
    UiTaskQueue later;
};

enum class Handler { Windows, Strict, User };

// Lets a test loop over the three handlers with one call. Leaving out keeping means an answer that
// is to be stored.
void answer(DecisionHandlers& handlers, Handler handler, const std::string& path, bool allow,
            AnswerKeeping keeping = AnswerKeeping::Remember) {
    switch (handler) {
        case Handler::Windows: handlers._handle_windows_mode_decision(path, allow, keeping); break;
        case Handler::Strict: handlers._handle_strict_decision(path, allow, keeping); break;
        case Handler::User: handlers._handle_user_mode_decision(path, allow, keeping); break;
    }
}

// "Remember this answer" unticked: the rule of this run and the cut, nothing stored,
// the checklist untouched, and a refused rule still told.
TEST_F(DecisionHandlingTest, AnAnswerForThisRunOnlyStoresNothing) {
    const std::string app = "C:\\Tools\\Fetch.exe";
    struct Case {
        Handler handler;
        const char* mode;
    };
    // A block and then an allow on the same path must give three steps: rule, cut, rule. The allow
    // adds no cut, and the absence of a tick line in the user case shows that the checklist was
    // left alone.
    for (const Case c : {Case{Handler::Windows, "windows"}, Case{Handler::Strict, "strict"}, Case{Handler::User, "user"}}) {
        SCOPED_TRACE(c.mode);
        steps.clear();
        answer(*handlers, c.handler, app, false, AnswerKeeping::ThisRunOnly);
        answer(*handlers, c.handler, app, true, AnswerKeeping::ThisRunOnly);
        EXPECT_EQ(steps, (std::vector<std::string>{"this run's rule " + app + " block " + c.mode, "sever " + app,
                                                   "this run's rule " + app + " allow " + c.mode}));
        EXPECT_EQ(saved_decision_count(), 0u) << file_payload().dump(1);
        EXPECT_TRUE(warnings.empty());
    }
    // The warning names the file, Fetch.exe, and not its whole path.
    rule_taken = false;
    answer(*handlers, Handler::User, app, true, AnswerKeeping::ThisRunOnly);
    EXPECT_EQ(warnings, std::vector<std::string>{"\u26A0 The firewall did not accept the rule for Fetch.exe."});
}

// A prompt's answer is stored whatever the firewall says, but an answer the firewall
// refused is not passed over in silence.
TEST_F(DecisionHandlingTest, ARuleTheFirewallRefusedIsToldAndTheAnswerStaysStored) {
    rule_taken = false;
    for (Handler handler : {Handler::Windows, Handler::Strict, Handler::User}) {
        // Emptied per handler, so the comparison demands exactly one warning from each.
        warnings.clear();
        answer(*handlers, handler, "C:\\Tools\\chrome.exe", false);
        EXPECT_EQ(warnings, std::vector<std::string>{"\u26A0 The firewall did not accept the rule for chrome.exe."});
    }
    // One entry from windows, one from strict and three from user (its rules, the preset rules and
    // the allowed apps) make 5.
    EXPECT_EQ(saved_decision_count(), 5u);
    rule_taken = true;
    warnings.clear();
    // The same path with an accepting firewall must bring no warning, which ties the text above to
    // the hook's result.
    answer(*handlers, Handler::Strict, "C:\\Tools\\chrome.exe", true);
    EXPECT_TRUE(warnings.empty());
}

// Each row gives the full list of steps and all non-empty decision maps, so an extra step or a
// stray entry fails just as a missing one does. The rule comes before the cut, so a program that
// reconnects at once already meets it.
TEST_F(DecisionHandlingTest, AnswersAreStoredSavedEnforcedInOrder) {
    const std::string app = "C:\\Tools\\Fetch.exe";
    struct Case {
        const char* name;
        Handler handler;
        bool allow;
        ConfigMap saved;  // the decision maps of the saved file
        std::vector<std::string> steps;
    };
    // The allowed-apps entry is keyed by the file name and carries the full path inside; the other
    // maps use the full path as their key.
    const Case cases[] = {
        {"windows block: stored, rule, then cut",
         Handler::Windows,
         false,
         {{"windows_mode_rules", {{app, "block"}}}},
         {"rule " + app + " block windows saved=1", "sever " + app}},
        {"windows allow: never cut",
         Handler::Windows,
         true,
         {{"windows_mode_rules", {{app, "allow"}}}},
         {"rule " + app + " allow windows saved=1"}},
        {"strict deny",
         Handler::Strict,
         false,
         {{"strict_mode_rules", {{app, "block"}}}},
         {"rule " + app + " block strict saved=1", "sever " + app}},
        {"strict allow",
         Handler::Strict,
         true,
         {{"strict_mode_rules", {{app, "allow"}}}},
         {"rule " + app + " allow strict saved=1"}},
        {"user allow: four places, the checklist, the rule",
         Handler::User,
         true,
         {{"user_mode_rules", {{app, "allow"}}},
          {"user_mode_allowed_apps", {{"Fetch.exe", {{"name", "Fetch.exe"}, {"path", app}, {"allowed", true}}}}},
          {"preset_rules", {{app, "allow"}}}},
         {"tick " + app + " on", "rule " + app + " allow user saved=1"}},
        {"user block",
         Handler::User,
         false,
         {{"user_mode_rules", {{app, "block"}}},
          {"user_mode_allowed_apps", {{"Fetch.exe", {{"name", "Fetch.exe"}, {"path", app}, {"allowed", false}}}}},
          {"preset_rules", {{app, "block"}}}},
         {"tick " + app + " off", "rule " + app + " block user saved=1", "sever " + app}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a store without the previous row's answers: the strict rows expect no
        // windows map at all. Calling TearDown first keeps the pairs even, since gtest has already
        // run SetUp once and runs TearDown once more at the end.
        TearDown();
        SetUp();
        // The lists belong to the fixture object and survive the SetUp above, so the earlier row's
        // steps have to be removed by hand.
        steps.clear();
        answer(*handlers, c.handler, app, c.allow);
        EXPECT_EQ(steps, c.steps);
        EXPECT_TRUE(warnings.empty());
        ConfigMap saved = ConfigMap::object();
        const ConfigMap payload = file_payload();
        for (const auto& [key, value] : payload.items()) {
            // Matching on the key's ending also catches a decision written to another mode's rules
            // map. Empty maps are skipped because they hold no decision and would not equal the
            // expected value.
            const bool decision_map = key.ends_with("_rules") || key == "user_mode_allowed_apps";
            if (decision_map && !value.empty()) saved[key] = value;
        }
        EXPECT_EQ(saved, c.saved) << payload.dump(1);
    }
}

// The answers are blocks because a block would leave the most traces: a rule, a cut and, for user
// mode, a tick.
TEST_F(DecisionHandlingTest, PathsThatCannotBeStored) {
    struct Case {
        const char* name;
        std::string path;
        bool warned;
    };
    const Case cases[] = {
        {"empty: nothing, silently", "", false},
        {"double quote", "C:\\Tools\\a\" b.exe", true},
        {"line feed", "C:\\Tools\\a\nb.exe", true},
        {"carriage return", "C:\\Tools\\a\rb.exe", true},
    };
    for (const Case& c : cases) {
        for (Handler handler : {Handler::Windows, Handler::Strict, Handler::User}) {
            SCOPED_TRACE(std::string(c.name) + " handler " + std::to_string(static_cast<int>(handler)));
            steps.clear();
            warnings.clear();
            answer(*handlers, handler, c.path, false);
            EXPECT_EQ(steps, std::vector<std::string>{}) << "no rule, no cut, no checklist";
            EXPECT_EQ(saved_decision_count(), 0u);
            // ASSERT and not EXPECT, since warnings[0] is read below and would be out of range on
            // an empty list.
            ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
            if (c.warned) {
                EXPECT_NE(warnings[0].find("double quote or a line break"), std::string::npos) << warnings[0];
                EXPECT_NE(warnings[0].find(c.path), std::string::npos) << "the user sees which program";
            }
        }
    }
}

TEST_F(DecisionHandlingTest, RulesTableRedrawnOnlyWhileShown) {
    for (Handler handler : {Handler::Windows, Handler::Strict, Handler::User}) {
        for (const bool rules_shown : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(handler)) + (rules_shown ? " rules shown" : " other view"));
            steps.clear();
            view = std::string(rules_shown ? VIEW_PROGRAM_CONTROL_RULES : VIEW_FIREWALL);
            answer(*handlers, handler, "C:\\a.exe", true);
            // An allow logs at least its rule, so back() has something to return. With the rules
            // shown, the redraw request has to come last, after the rule.
            EXPECT_EQ(steps.back() == "scheduled", rules_shown);
            // Redrawn later, on the window thread, not in the middle of the answer.
            EXPECT_EQ(std::count(steps.begin(), steps.end(), "rules table"), 0);
            // Draining the queue here also keeps this round's redraw from being counted in the
            // next one.
            later.run_pending();
            EXPECT_EQ(std::count(steps.begin(), steps.end(), "rules table"), rules_shown ? 1 : 0);
        }
    }
}

// Two separate decisions are checked: prompt_request_wanted sees the record alone, route_prompt
// also the mode in force. A strict record is wanted under both windows and sandbox mode, but only
// the first gives it a route.
TEST(PromptRouting, ModeInForceAndPromptKind) {
    struct Case {
        // No value and an empty string differ: without a value the mode in force picks the prompt,
        // while an empty kind is dropped.
        std::optional<std::string> prompt_mode;
        std::string current_mode;
        bool wanted;  // handed to the window thread at all
        // In a wanted row nullopt means that no prompt opens; in an unwanted row it is not
        // compared.
        std::optional<PromptRoute> route;
    };
    // Windows and strict share the classic alert and differ in the handler that takes the answer.
    const PromptRoute popup{PromptStyle::UserPopup, DecisionHandler::User};
    const PromptRoute alert_windows{PromptStyle::ClassicAlert, DecisionHandler::Windows};
    const PromptRoute alert_strict{PromptStyle::ClassicAlert, DecisionHandler::Strict};
    const Case cases[] = {
        {"user", "user", true, popup},
        {"windows", "windows", true, alert_windows},
        {"strict", "strict", true, alert_strict},
        // The record's kind wins over the mode in force, while that mode prompts.
        {"strict", "windows", true, alert_strict},
        {"user", "strict", true, popup},
        // The user switched to a mode that never prompts after the monitor asked.
        {"strict", "sandbox", true, std::nullopt},
        {"windows", "preset", true, std::nullopt},
        {"user", "allow_all", true, std::nullopt},
        // Not a prompting kind: dropped before it reaches the window thread.
        {"preset", "strict", false, std::nullopt},
        {"STRICT", "strict", false, std::nullopt},
        {"", "strict", false, std::nullopt},
        // No kind: the mode in force decides.
        {std::nullopt, "user", true, popup},
        {std::nullopt, "windows", true, alert_windows},
        {std::nullopt, "gaming", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt_mode.value_or("<none>") + " in " + c.current_mode);
        ConnectionRecord record;
        record.prompt_mode = c.prompt_mode;
        EXPECT_EQ(prompt_request_wanted(record), c.wanted);
        if (c.wanted) {
            EXPECT_EQ(route_prompt(record, c.current_mode), c.route);
        }
    }
}

// The whole way from the monitor's request thread to a stored decision.
class PromptRouterTest : public DecisionHandlingTest {
protected:
    // Reports that it exists but draws nothing, so the queues can run without a window. The
    // counting is done by the factory.
    struct Counting : PromptSurface {
        bool exists() const override { return true; }
        void present(const PromptPage&) override {}
        void destroy() override {}
    };
    // The counter is captured by reference and must outlive the queue holding this factory. The
    // members below keep to that, as the counters are declared first and so destroyed later.
    static PromptSurfaceFactory factory(int& opened) {
        return [&opened](const PromptPage&) {
            ++opened;
            return std::make_unique<Counting>();
        };
    }
    ConnectionRecord request(const std::string& path, const std::string& kind) {
        ConnectionRecord r;
        r.path = path;
        r.prompt_mode = kind;
        return r;
    }

    int popups = 0;
    int alerts = 0;
    PromptQueue popup{PromptStyle::UserPopup, factory(popups)};
    PromptQueue alert{PromptStyle::ClassicAlert, factory(alerts)};
    // Read through a callback, so a test can switch the mode after a request has been queued.
    std::string mode = "strict";
    UiTaskQueue window_thread;
    std::unique_ptr<PromptRouter> router;

    // The base has to run first, since it creates the handlers that the router is given.
    void SetUp() override {
        DecisionHandlingTest::SetUp();
        router = std::make_unique<PromptRouter>(PromptRouter::Parts{
            popup, alert, *handlers, [this] { return mode; },
            [this](std::function<void()> task) { return window_thread.push(std::move(task)).has_value(); }});
    }
};

TEST_F(PromptRouterTest, RequestsReachTheirPromptAndAnswersTheirHandler) {
    // One entry point takes records of different kinds. The preset record is dropped here, which
    // leaves 2 of the 3 requests in the queue.
    router->_prompt_strict_connection(request("C:\\s.exe", "strict"));
    router->_prompt_strict_connection(request("C:\\u.exe", "user"));
    router->_prompt_strict_connection(request("C:\\p.exe", "preset"));
    EXPECT_EQ(window_thread.size(), 2u) << "only prompting kinds are handed over";
    EXPECT_EQ(popups + alerts, 0) << "nothing is shown from the request's thread";
    window_thread.run_pending();
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(popups, 1);

    // The order of these two answers fixes the order of the steps: the strict block with its cut,
    // then the user allow with its tick.
    alert.answer(false);
    popup.answer(true);
    EXPECT_EQ(steps, (std::vector<std::string>{"rule C:\\s.exe block strict saved=1", "sever C:\\s.exe",
                                               "tick C:\\u.exe on", "rule C:\\u.exe allow user saved=1"}));
    // Whole maps are compared, so each must hold its own path and not the other prompt's.
    EXPECT_EQ(file_payload()["strict_mode_rules"], (ConfigMap{{"C:\\s.exe", "block"}}));
    EXPECT_EQ(file_payload()["user_mode_rules"], (ConfigMap{{"C:\\u.exe", "allow"}}));
}

TEST_F(PromptRouterTest, ASwitchBeforeTheWindowThreadRunsOpensNothing) {
    router->_prompt_strict_connection(request("C:\\s.exe", "strict"));
    // The request was wanted when it was queued, but the route depends on the mode at the time the
    // task runs, and sandbox does not prompt. A route fixed at request time would open an alert
    // here.
    mode = "sandbox";
    window_thread.run_pending();
    EXPECT_EQ(alerts, 0);
    EXPECT_FALSE(alert.showing());
}

}  // namespace
}  // namespace varto::ui
