/*
 * Checks the list of connection questions that still wait for an answer: its texts, and the desk
 * that keeps the entries. The text test calls the formatting functions alone. The fixture joins
 * the desk to the prompt's DecisionHandlers and a real config store, and records rule changes and
 * change notices. An answer goes from the desk through the handlers to the rule hook and the
 * store, after which its entry leaves the list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../config/config_test_support.h"
#include "ui/model/connection_prompts.h"
#include "ui/model/pending_decisions_desk.h"

namespace varto::ui {
namespace {

ConnectionRecord asked(const std::string& path, const std::string& mode, bool signed_validly = false) {
    ConnectionRecord r;
    r.path = path;
    // For a path without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole text
    // is taken; this keeps the empty path used below valid.
    r.process = path.substr(path.rfind('\\') + 1);
    r.publisher = signed_validly ? "Example Soft Ltd" : "Unknown";
    r.signature = signed_validly ? "[Valid]" : "[Unsigned]";
    r.prompt_mode = mode;
    return r;
}

TEST(PendingTexts, SignerCountsAndRows) {
    EXPECT_EQ(signer_text(asked("C:\\a.exe", "user", true)), "Signed: Example Soft Ltd");
    EXPECT_EQ(signer_text(asked("C:\\a.exe", "user", false)), "Unsigned");
    ConnectionRecord broken = asked("C:\\a.exe", "user", true);
    broken.signature = "[Unsigned]";  // a publisher read from a file whose signature fails
    EXPECT_EQ(signer_text(broken), "Unsigned");

    EXPECT_EQ(pending_nav_text(0), "Pending Decisions");
    EXPECT_EQ(pending_nav_text(3), "Pending Decisions (3)");
    EXPECT_EQ(pending_tray_line(0), "");
    EXPECT_EQ(pending_tray_line(1), "1 decision pending");
    EXPECT_EQ(pending_tray_line(2), "2 decisions pending");

    const std::vector<PendingDecision> entries = {
        {"C:\\Old\\a.exe", "a.exe", "Unsigned", "user", "09:00:00", "09:05:00"},
        {"C:\\New\\B.exe", "", "Signed: X", "strict", "10:00:00", "10:00:00"},
    };
    // The entry listed last comes first in the rows. Its process name is empty, so "B.exe" is
    // taken from the path, and "c:\new\b.exe" matches it despite the letter case, which gives
    // "Yes".
    EXPECT_EQ(pending_rows(entries, {"c:\\new\\b.exe"}),
              (std::vector<PendingRow>{{"B.exe", "C:\\New\\B.exe", "Signed: X", "10:00:00", "10:00:00", "Yes"},
                                       {"a.exe", "C:\\Old\\a.exe", "Unsigned", "09:00:00", "09:05:00", "No"}}));
}

// Answers from the list go through the prompt's handlers, each under the mode it was
// asked in, and take their entries with them.
class PendingDeskTest : public testing::ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        // The order matters: the handlers take the store, and the desk takes both.
        construct();
        DecisionHooks hooks;
        hooks.set_app_rule = [this](const std::string& path, bool allow, const std::string& mode) {
            rules.push_back(path + (allow ? " allow " : " block ") + mode);
            return true;
        };
        handlers = std::make_unique<DecisionHandlers>(*store_, hooks);
        desk = std::make_unique<PendingDecisionsDesk>(*store_, *handlers, [this] { ++changes; });
    }
    std::unique_ptr<DecisionHandlers> handlers;
    // Declared after the handlers, so the desk that was given them is destroyed first.
    std::unique_ptr<PendingDecisionsDesk> desk;
    std::vector<std::string> rules;
    int changes = 0;
};

TEST_F(PendingDeskTest, AnswersGoThroughTheHandlersOfTheirMode) {
    desk->keep(asked("C:\\a.exe", "user"), "09:00:00");
    desk->keep(asked("C:\\b.exe", "windows"), "09:01:00");
    desk->keep(asked("C:\\c.exe", "strict"), "09:02:00");
    desk->keep(asked("", "strict"), "09:03:00");  // an unreadable path has no place
    EXPECT_EQ(desk->count(), 3u);
    EXPECT_EQ(changes, 3) << "nothing kept, nothing changed";

    // "C:\gone.exe" was never kept, so it must yield neither a rule nor a stored entry. The other
    // two land in the rule table of the mode they were asked in, and the unanswered c.exe stays.
    desk->answer({"C:\\a.exe", "C:\\b.exe", "C:\\gone.exe"}, true);
    EXPECT_EQ(rules, (std::vector<std::string>{"C:\\a.exe allow user", "C:\\b.exe allow windows"}));
    const ConfigMap stored = store_->snapshot();
    EXPECT_EQ(stored["user_mode_rules"], (ConfigMap{{"C:\\a.exe", "allow"}}));
    EXPECT_EQ(stored["windows_mode_rules"], (ConfigMap{{"C:\\b.exe", "allow"}}));
    ASSERT_EQ(desk->entries().size(), 1u);
    EXPECT_EQ(desk->entries()[0].path, "C:\\c.exe");

    // Decided elsewhere (the rules table, a prompt): the entry goes, once.
    const int before = changes;
    // The path matches whatever its letter case; the second call finds no entry and must not
    // report another change.
    desk->decided("c:\\C.EXE");
    desk->decided("C:\\c.exe");
    EXPECT_EQ(desk->count(), 0u);
    EXPECT_EQ(changes, before + 1);
}

}  // namespace
}  // namespace varto::ui
