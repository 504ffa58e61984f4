/*
 * Covers the mode selector from its fixed texts to a complete change of mode. ModeSelector works
 * through hooks, which the fixture replaces with recorders, so the tests compare the order of
 * gate, store, closing of prompts, apply, refresh and mode bar. select_with_auth puts the password
 * gate in front of select, and lock_toggled takes the same gated way with only two possible
 * targets. ModeEnforcement is separate: it keeps the result of the latest application, and the
 * badge and tray texts are derived from it.
 */
#include "ui/model/mode_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace varto::ui {
namespace {

TEST(ModeTable, SliderModesTopToBottomWithTheirTexts) {
    std::vector<std::string> modes, names;
    // Names and modes are collected side by side, so both lists check the same top-to-bottom
    // order. "user" is absent because it has no button.
    for (const ModeTexts& texts : slider_modes()) {
        modes.emplace_back(texts.mode);
        names.emplace_back(texts.name);
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"sandbox", "strict", "windows", "preset", "allow_all"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Sandbox", "Strict", "Windows", "Preset", "Allow All"}));
}

TEST(ModeTable, TitleDescriptionAndBadgePerMode) {
    struct Case {
        std::string mode, title, badge;
        std::string description_start;
    };
    // An unknown or empty mode gets the "Standard" texts. Its badge has no name to insert, which
    // leaves two spaces in "[ACTIVE:  MODE]".
    const Case cases[] = {
        {"sandbox", "Sandbox (Killswitch)", "[ACTIVE: SANDBOX MODE]", "Strictly blocks all incoming"},
        {"strict", "Strict (Zero-Trust)", "[ACTIVE: STRICT MODE]", "Programs must ask"},
        {"windows", "Windows Mode (OS Essentials Only)", "[ACTIVE: WINDOWS MODE]", "All Windows whitelist"},
        {"preset", "Preset Mode (Silent Whitelist)", "[ACTIVE: PRESET MODE]", "Only programs explicitly"},
        {"allow_all", "Allow All Mode (Unrestricted Access)", "[ACTIVE: ALLOW ALL MODE]", "All applications"},
        // The user's own preset has no button but is shown as Preset.
        {"user", "Preset Mode (Silent Whitelist)", "[ACTIVE: PRESET MODE]", "Only programs explicitly"},
        {"gaming", "Standard", "[ACTIVE:  MODE]", "Standard protection"},
        {"", "Standard", "[ACTIVE:  MODE]", "Standard protection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const ModeTexts texts = mode_texts(c.mode);
        EXPECT_EQ(texts.title, c.title);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The table therefore needs just the first words of each description.
        EXPECT_EQ(std::string(texts.description).rfind(c.description_start, 0), 0u) << texts.description;
        EXPECT_EQ(status_badge_text(c.mode), c.badge);
    }
    EXPECT_EQ(mode_texts("preset").description,
              "Only programs explicitly added in Preset Rules are allowed. Windows essentials are always permitted. "
              "All other apps are silently blocked :  no popups or notifications.");
}

TEST(SliderButtons, OnlyTheCurrentModeIsMarked) {
    // The current mode differs in more than its "[x]": the font is bold, the border sunken and the
    // colours inverted, so the whole look is compared.
    const ButtonLook marked = slider_button_look("strict", "strict");
    EXPECT_EQ(marked, (ButtonLook{"[x]  Strict", {"Segoe UI", 9, true}, 0xFFFFFF, 0x174984, 0xFFFFFF, 0x143E70,
                                  ButtonBorder::Sunken}));
    const ButtonLook plain = slider_button_look("allow_all", "strict");
    EXPECT_EQ(plain, (ButtonLook{"[ ]  Allow All", {"Segoe UI", 9, false}, 0x222222, 0xFFFFFF, 0x000000, 0xE2E8F0,
                                 ButtonBorder::Solid}));
    // With the user's preset in force, no button is marked (not even Preset's).
    for (const ModeTexts& texts : slider_modes())
        EXPECT_EQ(slider_button_look(texts.mode, "user").text.substr(0, 3), "[ ]") << texts.mode;
}

TEST(AutomaticLock, TextsAndTargets) {
    EXPECT_EQ(lock_title(true), "On (Locked)");
    EXPECT_EQ(lock_title(false), "Off");
    EXPECT_EQ(lock_description(true), "Automatic Internet lock is ENGAGED. All network traffic is strictly blocked.");
    EXPECT_EQ(lock_description(false), "Automatic Internet lock is disabled.");
    EXPECT_EQ(lock_target_mode(true), "sandbox");
    // Unlocking has a fixed target: it leads to Windows mode, not back to the mode that was in
    // force before the lock.
    EXPECT_EQ(lock_target_mode(false), "windows");
}

// Records every hook in the order it ran.
class ModeSelectorTest : public ::testing::Test {
protected:
    // The lambdas reach the fixture through its pointer and read gate_answer when they are called,
    // so a test may change the answer after the hooks were made.
    ModeSelectionHooks hooks() {
        ModeSelectionHooks h;
        h.require_app_password = [this](const std::string& reason) {
            steps.push_back("gate " + reason);
            return gate_answer;
        };
        h.store_mode = [this](const std::string& mode) { steps.push_back("store " + mode); };
        h.close_prompts = [this] { steps.push_back("close prompts"); };
        h.apply_mode = [this](const std::string& mode) { steps.push_back("apply " + mode); };
        h.refresh_visuals = [this] { steps.push_back("refresh"); };
        h.update_mode_bar = [this](const std::string& mode) { steps.push_back("bar " + mode); };
        return h;
    }
    // GoogleTest creates a new fixture object for each test, so this starts empty. Tests that loop
    // over cases have to clear it themselves.
    std::vector<std::string> steps;
    bool gate_answer = true;
};

TEST_F(ModeSelectorTest, SelectionRunsItsStepsInOrder) {
    ModeSelector selector("strict", hooks());
    EXPECT_TRUE(selector.select_with_auth("sandbox"));
    // The mode is stored before it is applied, and open prompts are closed in between. The refresh
    // and the mode bar come last, so they run after the application was attempted.
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Switch Mode to SANDBOX", "store sandbox", "close prompts",
                                               "apply sandbox", "refresh", "bar sandbox"}));
    EXPECT_EQ(selector.current_mode(), "sandbox");
    // The lock has no switch of its own: being in sandbox mode is what makes it active.
    EXPECT_TRUE(selector.auto_lock_active());
}

TEST_F(ModeSelectorTest, OnlyTheSilentModesClosePrompts) {
    struct Case {
        std::string mode;
        bool closes;
    };
    for (const Case& c : {Case{"preset", true}, Case{"sandbox", true}, Case{"allow_all", true},
                          Case{"strict", false}, Case{"windows", false}, Case{"user", false}}) {
        steps.clear();
        // Starts from a name that is not in the list, so every row is a real change of mode.
        ModeSelector selector("other", hooks());
        // Calls select directly, which leaves the gate out of the recorded steps.
        selector.select(c.mode);
        const bool closed = std::find(steps.begin(), steps.end(), "close prompts") != steps.end();
        EXPECT_EQ(closed, c.closes) << c.mode;
    }
}

TEST_F(ModeSelectorTest, TheCurrentModeAsksNothingAndIsAppliedAgain) {
    ModeSelector selector("windows", hooks());
    // Choosing the current mode again returns true and skips only the question. The remaining
    // steps run again, so the mode is applied once more.
    EXPECT_TRUE(selector.select_with_auth("windows"));
    EXPECT_EQ(steps, (std::vector<std::string>{"store windows", "apply windows", "refresh", "bar windows"}));
}

TEST_F(ModeSelectorTest, ARefusedGateChangesNothing) {
    gate_answer = false;
    ModeSelector selector("strict", hooks());
    EXPECT_FALSE(selector.select_with_auth("allow_all"));
    // The mode appears in capitals with its underscore kept. Nothing follows the gate, so nothing
    // was stored or applied.
    EXPECT_EQ(steps, (std::vector<std::string>{"gate Switch Mode to ALLOW_ALL"}));
    EXPECT_EQ(selector.current_mode(), "strict");
    EXPECT_FALSE(selector.auto_lock_active());
}

TEST_F(ModeSelectorTest, FailingEnforcementOrModeBarDoesNotStopTheSelection) {
    // A copy of the recorders in which two hooks are replaced by throwing ones, while the others
    // keep writing to steps.
    ModeSelectionHooks h = hooks();
    h.apply_mode = [](const std::string&) { throw std::runtime_error("not elevated"); };
    h.update_mode_bar = [](const std::string&) { throw std::runtime_error("bar gone"); };
    ModeSelector selector("strict", h);
    ::testing::internal::CaptureStdout();
    selector.select("preset");
    // The output must match exactly, so only the failed application is reported. The exception
    // from the mode bar is swallowed without a line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[WARN] Mode switch: not elevated\n");
    EXPECT_EQ(selector.current_mode(), "preset");
    // The refresh ran although applying the mode had thrown before it. It is the last entry
    // because the replaced mode bar hook records nothing.
    EXPECT_EQ(steps.back(), "refresh");
}

TEST_F(ModeSelectorTest, LockRadiosGoThroughTheGateAndRestoreOnRefusal) {
    struct Case {
        std::string current;
        bool clicked_on;
        bool gate;
        std::string expected_mode;
        bool expected_lock;
        std::vector<std::string> gate_calls;
    };
    // The returned value is the lock state the radios have to show, not whether the click was
    // accepted. From sandbox, "Off" with a refused gate returns true, so the selection goes back
    // to On; from strict, a refused "On" returns false.
    const Case cases[] = {
        {"strict", true, true, "sandbox", true, {"gate Switch Mode to SANDBOX"}},
        {"strict", true, false, "strict", false, {"gate Switch Mode to SANDBOX"}},
        {"strict", false, true, "windows", false, {"gate Switch Mode to WINDOWS"}},
        {"sandbox", false, false, "sandbox", true, {"gate Switch Mode to WINDOWS"}},
        // "Off" while Windows mode is in force: same mode, no question.
        {"windows", false, false, "windows", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current + (c.clicked_on ? " On" : " Off"));
        steps.clear();
        gate_answer = c.gate;
        ModeSelector selector(c.current, hooks());
        EXPECT_EQ(selector.lock_toggled(c.clicked_on), c.expected_lock);
        EXPECT_EQ(selector.auto_lock_active(), c.expected_lock);
        EXPECT_EQ(selector.current_mode(), c.expected_mode);
        std::vector<std::string> gate_calls;
        // Only the gate calls are kept, since the full order of steps is checked in another test.
        for (const std::string& step : steps)
            if (step.rfind("gate ", 0) == 0) gate_calls.push_back(step);
        EXPECT_EQ(gate_calls, c.gate_calls);
    }
}

// Outcomes in the order the firewall reports them; after each, what the badge and the
// tray say, and whether the window had to be told.
TEST(ModeEnforcementStatus, AFailureShowsUntilALaterApplicationSucceeds) {
    const std::string badge_ok = "[ACTIVE: STRICT MODE]";
    const std::string tray_ok = "Varto Firewall - Enterprise Defense";
    struct Step {
        ModeOutcome outcome;
        bool changed;
        StatusBadge badge;  // with "strict" chosen in the view
        std::string tooltip;
    };
    const std::string sandbox_failed = "Mode SANDBOX not applied: the program is not running elevated";
    const std::string allow_all_failed = "Mode ALLOW_ALL not applied: netsh failed or timed out";
    // The third column tells whether the display changed. The first success matches the fresh
    // state and gives false, the sandbox failure gives true and its repetition false. The
    // allow_all failure gives true again because mode and reason differ, and the last success
    // clears it.
    const Step steps[] = {
        {{"strict", true, ""}, false, {badge_ok, MODE_STATUS_FG, MODE_STATUS_BG}, tray_ok},
        {{"sandbox", false, "the program is not running elevated"}, true,
         {sandbox_failed, MODE_FAILURE_FG, MODE_FAILURE_BG}, "Varto Firewall - " + sandbox_failed},
        // The same failure again changes nothing on screen.
        {{"sandbox", false, "the program is not running elevated"}, false,
         {sandbox_failed, MODE_FAILURE_FG, MODE_FAILURE_BG}, "Varto Firewall - " + sandbox_failed},
        {{"allow_all", false, "netsh failed or timed out"}, true, {allow_all_failed, MODE_FAILURE_FG, MODE_FAILURE_BG},
         "Varto Firewall - " + allow_all_failed},
        {{"strict", true, ""}, true, {badge_ok, MODE_STATUS_FG, MODE_STATUS_BG}, tray_ok},
    };
    // Before any outcome arrives the state counts as good, so badge and tray show their normal
    // texts.
    ModeEnforcement enforcement;
    EXPECT_EQ(status_badge("strict", enforcement), (StatusBadge{badge_ok, MODE_STATUS_FG, MODE_STATUS_BG}));
    EXPECT_EQ(tray_tooltip(enforcement), tray_ok);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.outcome.mode + (step.outcome.applied ? " applied" : " failed"));
        // This has to come first in each round, because the badge and the tooltip read the state
        // it leaves behind.
        EXPECT_EQ(enforcement.application_ended(step.outcome), step.changed);
        // The view keeps "strict" throughout, so a failure text naming SANDBOX shows that a
        // recorded failure takes precedence over the chosen mode.
        EXPECT_EQ(status_badge("strict", enforcement), step.badge);
        EXPECT_EQ(tray_tooltip(enforcement), step.tooltip);
    }
}

TEST(ModeSelectorStart, TheLockFollowsTheStartingMode) {
    // No hooks are passed, and none are needed: the lock can be read from the starting mode before
    // any selection.
    EXPECT_TRUE(ModeSelector("sandbox").auto_lock_active());
    EXPECT_FALSE(ModeSelector("windows").auto_lock_active());
}

}  // namespace
}  // namespace varto::ui
