/*
 * Checks the rules of the window shell without opening a window: sidebar entries and fonts, the
 * close button, the clean-exit flag, the quit sequence, the mode gate and the desktop mode bar.
 * Functions that would act on the window or the monitor are given callbacks or a factory, and the
 * tests record what these are asked and in which order. Warnings are read from captured standard
 * output, and the flag tests write to a temporary folder of their own.
 */
#include "ui/model/shell_model.h"
#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "unit/own_temp_folder.h"

namespace varto::ui {
namespace {

namespace fs = std::filesystem;

// Captures what a call prints on standard output.
class StdoutCapture {
public:
    // Called with an argument, rdbuf installs the new buffer and returns the previous one, which
    // is kept for the destructor. Only std::cout is redirected, so text sent to std::cerr is not
    // caught.
    StdoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // The old buffer must be back before buffer_ is destroyed, or std::cout would point at a dead
    // object. A destructor's body runs before the members go, which gives that order.
    ~StdoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    // Has to stay declared before old_: members are built in declaration order, and the
    // initializer of old_ already uses this buffer.
    std::ostringstream buffer_;
    std::streambuf* old_;
};

TEST(Sidebar, EntriesInOrderWithTheirViews) {
    struct Row {
        std::string text;
        NavKind kind;
        std::string view;
    };
    // Program Control and its first sub-item open the same view, so eleven entries lead to ten
    // views, as many as VIEW_NAMES holds.
    const std::vector<Row> expected = {
        {"Overview", NavKind::TopLevel, "overview"},
        {"Firewall", NavKind::TopLevel, "firewall"},
        {"Program Control", NavKind::TopLevel, "program_control_main"},
        {" > Main", NavKind::SubItem, "program_control_main"},
        {" > Programs", NavKind::SubItem, "program_control_programs"},
        {" > Active Rules", NavKind::SubItem, "program_control_rules"},
        {"Alerts & Logs", NavKind::TopLevel, "alerts_logs"},
        {"Pending Decisions", NavKind::TopLevel, "pending_decisions"},
        {"Privacy & Policy", NavKind::TopLevel, "privacy"},
        {"URL Blocker", NavKind::TopLevel, "url_blocker"},
        {"Settings", NavKind::TopLevel, "settings_ext"},
    };
    auto entries = sidebar_entries();
    // Stops the test on a wrong count, because the loop indexes entries by the expected size.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(entries[i].text, expected[i].text);
        EXPECT_EQ(entries[i].kind, expected[i].kind);
        EXPECT_EQ(entries[i].view, expected[i].view);
        EXPECT_TRUE(is_known_view(entries[i].view));
    }
}

TEST(Sidebar, QuickTasksInOrder) {
    std::vector<std::string> texts;
    for (const auto& task : quick_tasks()) texts.emplace_back(task.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Toggle Desktop Widget", "Check for Updates", "Reset Firewall Rules",
                                               "Clear Local Logs", "Toggle Windows Startup"}));
    EXPECT_EQ(HELP_ABOUT_TEXT, "Help & About");
    EXPECT_EQ(QUICK_TASKS_HEADING, "Quick Tasks");
}

TEST(Sidebar, AtMostOneSubItemIsBoldPerView) {
    struct Case {
        std::string view;
        std::optional<std::size_t> bold;
    };
    // The index counts sub-items only and starts at zero, so program_control_rules gives 2. Views
    // without a sub-item, an unknown name and an empty one give no index.
    const Case cases[] = {
        {"program_control_main", 0}, {"program_control_programs", 1}, {"program_control_rules", 2},
        {"firewall", std::nullopt},  {"alerts_logs", std::nullopt},   {"overview", std::nullopt},
        {"privacy", std::nullopt},   {"url_blocker", std::nullopt},   {"settings_ext", std::nullopt},
        {"no_such_view", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        EXPECT_EQ(bold_sub_item(c.view), c.bold);
        auto fonts = sub_item_fonts(c.view);
        for (std::size_t i = 0; i < SUB_ITEM_COUNT; ++i) {
            // The optional is tested for a value first, so index 0 still counts as bold and an
            // empty optional is not dereferenced.
            const bool bold = c.bold && *c.bold == i;
            EXPECT_EQ(fonts[i], (FontLook{"Tahoma", 9, bold})) << "sub-item " << i;
        }
    }
}

TEST(Sidebar, UnknownViewNamesAreNotDrawn) {
    // Names must match whole and in letter case: "Overview" is the label of a view named
    // "overview", and "program_control" is only the beginning of real names.
    EXPECT_FALSE(is_known_view("Overview"));
    EXPECT_FALSE(is_known_view("program_control"));
    EXPECT_EQ(VIEW_NAMES.size(), 10u);
}

TEST(AboutBox, LinesAndVersionWithoutBlankAfterV) {
    EXPECT_EQ(about_text(),
              "Varto Firewall v2.4.0-Enterprise\n\n\nEnterprise Kernel Defense & Threat Shield\n"
              "Pro-Level MSX Decoding & Exploit Prevention: ARMED\n100% Zero-Telemetry Certified.");
}

TEST(CloseButton, HidesUnlessMinimizeToTrayIsOff) {
    struct Case {
        const char* config;
        CloseAction expected;
    };
    // A missing key counts as true. The string "no" is present but not true, so it leads to
    // quitting just as false does.
    const Case cases[] = {
        {R"({"minimize_to_tray": true})", CloseAction::HideWindow},
        {R"({})", CloseAction::HideWindow},
        {R"({"minimize_to_tray": false})", CloseAction::QuitWithAuth},
        {R"({"minimize_to_tray": "no"})", CloseAction::QuitWithAuth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(close_action(ConfigMap::parse(c.config)), c.expected);
    }
}

TEST(ModeBarAtStart, CreatedWhenVisibleIsTrueOrAbsent) {
    struct Case {
        const char* config;
        bool expected;
    };
    // Either level may be missing: without widget_position, or with one that lacks visible, the
    // bar is still wanted.
    const Case cases[] = {
        {R"({})", true},
        {R"({"widget_position": {"x": 10}})", true},
        {R"({"widget_position": {"visible": true}})", true},
        {R"({"widget_position": {"visible": false}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(mode_bar_wanted_at_start(ConfigMap::parse(c.config)), c.expected);
    }
}

class CleanExitFlag : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder name, so the flag tests do not share files.
        // Removing the folder first clears what a run that ended before TearDown may have left.
        root_ = varto::testing::own_temp_folder(
            "varto_flag_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(CleanExitFlag, CreatesMissingFoldersAndReplacesOldContent) {
    const fs::path dir = root_ / "Local" / "VartoFirewall";
    // Not even the root folder exists yet, so the call has to create the whole chain.
    ASSERT_TRUE(write_clean_exit_flag(path_to_utf8(dir)));
    EXPECT_EQ(files::read_all((dir / "clean_exit.flag").string()).value_or(""), "clean_exit");

    // The temporary stream closes at the end of this statement, so the text is written before the
    // next call. It is longer than "clean_exit" and would leave a tail if the file were
    // overwritten without being cut.
    std::ofstream(dir / "clean_exit.flag", std::ios::binary) << "an older and much longer text\r\n";
    ASSERT_TRUE(write_clean_exit_flag(path_to_utf8(dir)));
    EXPECT_EQ(files::read_all((dir / "clean_exit.flag").string()).value_or(""), "clean_exit");
}

TEST_F(CleanExitFlag, FailsWhenTheFolderIsAFile) {
    fs::create_directories(root_);
    // A plain file takes the name the folder needs. The call has to answer false; an exception
    // getting out would fail the test.
    std::ofstream(root_ / "VartoFirewall") << "x";
    EXPECT_FALSE(write_clean_exit_flag(path_to_utf8(root_ / "VartoFirewall")));
}

TEST(QuitSequence, RunsInOrderAndGoesOnAfterAFailure) {
    std::vector<std::string> calls;
    // Designated initializers must follow the order in which QuitSteps declares its members. The
    // first step throws after logging itself, and the four later ones still have to run.
    QuitSteps steps{
        .write_flag = [&] { calls.push_back("flag"); throw std::runtime_error("disk full"); },
        .stop_monitor = [&] { calls.push_back("stop"); },
        .emergency_cleanup = [&] { calls.push_back("cleanup"); },
        .destroy_window = [&] { calls.push_back("destroy"); },
        .request_exit = [&] { calls.push_back("exit"); },
    };
    StdoutCapture out;
    run_quit_sequence(steps);
    EXPECT_EQ(calls, (std::vector<std::string>{"flag", "stop", "cleanup", "destroy", "exit"}));
    EXPECT_EQ(out.text(), "[WARN] Quit: clean-exit flag: disk full\n");
}

TEST(QuitSequence, EmptyStepsAreSkipped) {
    std::vector<std::string> calls;
    // The steps left unset hold nothing to call, and the sequence must pass over them and still
    // reach the exit.
    QuitSteps steps;
    steps.request_exit = [&] { calls.push_back("exit"); };
    run_quit_sequence(steps);
    EXPECT_EQ(calls, std::vector<std::string>{"exit"});
}

TEST(ModeSelection, GateAskedOnlyForAnotherMode) {
    std::vector<std::string> reasons;
    bool answer = false;
    auto gate = [&](const std::string& reason) {
        reasons.push_back(reason);
        return answer;
    };
    // The gate would answer false at this point, so a true result together with an empty reason
    // list shows it was not asked.
    EXPECT_TRUE(mode_selection_allowed("strict", "strict", gate));
    EXPECT_TRUE(reasons.empty());

    EXPECT_FALSE(mode_selection_allowed("windows", "allow_all", gate));
    answer = true;
    EXPECT_TRUE(mode_selection_allowed("windows", "sandbox", gate));
    EXPECT_EQ(reasons, (std::vector<std::string>{"Switch Mode to ALLOW_ALL", "Switch Mode to SANDBOX"}));

    // With no gate given, a change to another mode is allowed.
    EXPECT_TRUE(mode_selection_allowed("windows", "strict", nullptr));
}

class FakeModeBar : public DesktopModeBar {
public:
    explicit FakeModeBar(std::vector<std::string>& log) : log_(log) {}
    bool is_shown() const override { return shown; }
    void hide_widget() override {
        shown = false;
        log_.push_back("hide");
    }
    void show_widget() override {
        shown = true;
        log_.push_back("show");
    }
    void update_mode_visuals(const std::string& mode) override { log_.push_back("mode " + mode); }
    // Starts as true, so a new bar already reports itself as shown. A toggle that created the bar
    // and then went by is_shown would hide it at once.
    bool shown = true;

private:
    // Refers to the test's own list, which is declared before the bar and therefore outlives it.
    std::vector<std::string>& log_;
};

// The first toggle after a start with the bar hidden creates it, and used to hide the
// new bar at once: the user saw "hidden" and no bar.
TEST(ModeBarToggle, CreatesAndShowsThenHidesThenShowsCreatingOnlyOnce) {
    std::vector<std::string> log;
    int created = 0;
    ModeBarFactory factory = [&]() -> std::unique_ptr<DesktopModeBar> {
        ++created;
        return std::make_unique<FakeModeBar>(log);
    };
    std::unique_ptr<DesktopModeBar> bar;
    EXPECT_EQ(toggle_mode_bar(bar, factory), ModeBarToggle::Shown);
    EXPECT_EQ(toggle_mode_bar(bar, factory), ModeBarToggle::Hidden);
    EXPECT_EQ(toggle_mode_bar(bar, factory), ModeBarToggle::Shown);
    // With a bar already there, this must neither create a second one nor add a line to the log.
    init_mode_bar(bar, factory);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"show", "hide", "show"}));
}

TEST(ModeBarToggle, FailedCreationWarnsAndIsRetried) {
    int attempts = 0;
    // The return type is written out because a lambda that only throws would otherwise return void
    // and not fit the factory type.
    ModeBarFactory factory = [&]() -> std::unique_ptr<DesktopModeBar> {
        ++attempts;
        throw std::runtime_error("no desktop");
    };
    std::unique_ptr<DesktopModeBar> bar;
    StdoutCapture out;
    EXPECT_EQ(toggle_mode_bar(bar, factory), ModeBarToggle::Unavailable);
    // A failed creation leaves bar empty, so the second toggle runs the factory again and repeats
    // the warning.
    EXPECT_EQ(toggle_mode_bar(bar, factory), ModeBarToggle::Unavailable);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(bar, nullptr);
    EXPECT_EQ(out.text(), "[WARN] Desktop Widget init: no desktop\n[WARN] Desktop Widget init: no desktop\n");
}

TEST(ModeBarToggle, WithoutTheBarInThisBuildNothingHappensQuietly) {
    std::unique_ptr<DesktopModeBar> bar;
    StdoutCapture out;
    // A null factory gives the same result as one that throws, but without a warning.
    EXPECT_EQ(toggle_mode_bar(bar, nullptr), ModeBarToggle::Unavailable);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace varto::ui
