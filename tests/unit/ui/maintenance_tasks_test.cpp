/*
 * Runs reset_firewall, purge_logs and toggle_startup against lambdas that write into one shared
 * step list, so a single vector comparison checks both which calls were made and in what order.
 * Each test builds a Fixture, sets its flags, hands services() and ui() to the function under test
 * and then compares the steps and the message boxes. Both sets of hooks point at the same Fixture,
 * so a startup write made in one call is seen by the next read. A gate that answers false is
 * expected to end the action after that single step, without a box.
 */
#include "ui/model/maintenance_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varto::ui {
namespace {

// The core and the boxes as the Quick Tasks reach them, writing down every step.
struct Fixture {
    // The defaults describe a run in which everything is granted and succeeds, so a test sets only
    // the flags it is about.
    bool gate_answer = true;
    bool yes = true;
    bool reset_succeeds = true;
    // Plays the stored setting: set_startup writes it and is_startup_enabled reads it, so it
    // carries over from one toggle to the next.
    bool startup_enabled = false;
    bool registry_writable = true;
    std::vector<std::string> steps;
    // Kept apart from steps, so the tests do not check where a box falls between two steps.
    std::vector<MaintenanceMessage> boxes;

    // The lambdas hold a pointer to this Fixture. It has to outlive the returned object and stay
    // where it is, which holds here because each test passes the result straight into one call.
    MaintenanceServices services() {
        MaintenanceServices s;
        s.reset_to_windows_default = [this] {
            steps.push_back("reset");
            return reset_succeeds;
        };
        s.purge_local_logs = [this] { steps.push_back("purge"); };
        s.is_startup_enabled = [this] {
            steps.push_back("read startup");
            return startup_enabled;
        };
        s.set_startup = [this](bool enable) {
            steps.push_back(enable ? "set startup on" : "set startup off");
            // A refused write leaves the old value in place and reports it only through the return
            // value, so the true state is known only by reading it again.
            if (registry_writable) startup_enabled = enable;
            return registry_writable;
        };
        return s;
    }
    MaintenanceUi ui() {
        MaintenanceUi u;
        u.gate = [this](const std::string& reason) {
            steps.push_back("gate " + reason);
            return gate_answer;
        };
        u.ask_yes_no = [this](std::string_view question) {
            steps.push_back("ask " + std::string(question));
            return yes;
        };
        u.show_message = [this](MessageKind kind, const std::string& text) { boxes.push_back({kind, text}); };
        u.clear_alerts_view = [this] { steps.push_back("clear alerts view"); };
        u.mode_left_by_reset = [this] { steps.push_back("mode left"); };
        // The step runs before this returns, so whatever it records lands between "busy" and
        // "idle". That is how a table row shows that the reset ran inside the busy period.
        u.run_slow = [this](const std::function<void()>& step) {
            steps.push_back("busy");
            step();
            steps.push_back("idle");
        };
        return u;
    }
};

// Uses the same "ask " prefix as the ask_yes_no hook, and takes the wording from the constant so
// that the table does not repeat it.
const std::string ASK_RESET = "ask " + std::string(RESET_QUESTION);

TEST(ResetFirewall, AsksThenResetsAndSaysWhatHappened) {
    struct Case {
        std::string name;
        bool gate, yes, reset_succeeds;
        std::vector<std::string> steps;
        std::vector<MaintenanceMessage> boxes;
    };
    const std::vector<Case> cases = {
        // The badge must stop naming the mode: the firewall holds Windows' defaults.
        // The batch runs while the window is busy, not on the window thread's own time.
        {"restored", true, true, true, {"gate Reset Firewall Settings", ASK_RESET, "busy", "reset", "idle", "mode left"},
         {{MessageKind::Info, "Windows Firewall restored to defaults."}}},
        // Used to say "restored" whatever netsh answered.
        {"netsh refused", true, true, false, {"gate Reset Firewall Settings", ASK_RESET, "busy", "reset", "idle"},
         {{MessageKind::Error, "Windows Firewall could not be restored to defaults."}}},
        {"answered No", true, false, true, {"gate Reset Firewall Settings", ASK_RESET}, {}},
        {"gate refused", false, true, true, {"gate Reset Firewall Settings"}, {}},
    };
    // A new Fixture per row keeps the steps and boxes of one case out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.gate_answer = c.gate;
        f.yes = c.yes;
        f.reset_succeeds = c.reset_succeeds;
        reset_firewall(f.services(), f.ui());
        // Whole lists are compared, so an extra step fails as well as a missing one. "mode left"
        // must come after "idle", and only when the reset succeeded.
        EXPECT_EQ(f.steps, c.steps);
        EXPECT_EQ(f.boxes, c.boxes);
    }
}

TEST(PurgeLogs, EmptiesTheMemoryLogsAndTheShownView) {
    Fixture f;
    purge_logs(f.services(), f.ui());
    // There is no "ask" step here: once the gate agrees, purging goes ahead without a yes/no
    // question.
    EXPECT_EQ(f.steps, (std::vector<std::string>{"gate Clear Local Activity Logs", "purge", "clear alerts view"}));
    EXPECT_EQ(f.boxes, (std::vector<MaintenanceMessage>{{MessageKind::Info, "Local logs purged."}}));

    Fixture refused;
    refused.gate_answer = false;
    purge_logs(refused.services(), refused.ui());
    EXPECT_EQ(refused.steps, (std::vector<std::string>{"gate Clear Local Activity Logs"}));
    EXPECT_TRUE(refused.boxes.empty());
}

TEST(ToggleStartup, TwiceReturnsToTheFirstStateAndEachBoxSaysTheStateReadBack) {
    Fixture f;
    // Starting from off, the first read gives false, so "on" is written and the second read gives
    // true, which words the box as enabled. The second call goes the same way back to off.
    toggle_startup(f.services(), f.ui());
    EXPECT_TRUE(f.startup_enabled);
    toggle_startup(f.services(), f.ui());
    EXPECT_FALSE(f.startup_enabled);
    // Four steps per toggle: the gate, a read to choose the target, the write, and a read that
    // supplies the text of the box.
    EXPECT_EQ(f.steps, (std::vector<std::string>{"gate Change Windows Startup Setting", "read startup",
                                                 "set startup on", "read startup",
                                                 "gate Change Windows Startup Setting", "read startup",
                                                 "set startup off", "read startup"}));
    EXPECT_EQ(f.boxes, (std::vector<MaintenanceMessage>{{MessageKind::Info, "Windows Startup enabled."},
                                                        {MessageKind::Info, "Windows Startup disabled."}}));
}

TEST(ToggleStartup, ARefusedChangeIsReportedWithTheStateThatStayed) {
    // Used to announce the wished-for state although the registry kept the old one.
    for (const bool was_enabled : {false, true}) {
        SCOPED_TRACE(was_enabled ? "was on" : "was off");
        Fixture f;
        f.startup_enabled = was_enabled;
        f.registry_writable = false;
        toggle_startup(f.services(), f.ui());
        EXPECT_EQ(f.startup_enabled, was_enabled);
        // The refusal shows in the Warning kind and the first line, while the second line is the
        // sentence for the state read back. From off, the write of "on" is refused and the box
        // ends with "disabled".
        EXPECT_EQ(f.boxes, (std::vector<MaintenanceMessage>{
                               {MessageKind::Warning, std::string("Windows Startup could not be changed.\n") +
                                                          (was_enabled ? "Windows Startup enabled."
                                                                       : "Windows Startup disabled.")}}));
    }
    Fixture refused;
    refused.gate_answer = false;
    toggle_startup(refused.services(), refused.ui());
    // The gate comes before the first read, so a refusal does not even query the startup setting.
    EXPECT_EQ(refused.steps, (std::vector<std::string>{"gate Change Windows Startup Setting"}));
    EXPECT_TRUE(refused.boxes.empty());
}

}  // namespace
}  // namespace varto::ui
