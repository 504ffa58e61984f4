// Paths that differ only in letter case name one program, whatever the script: they
// share a rule tag, a stored decision and the verdict that decision gives. Before
// paths were lower-cased beyond ASCII, each pair below made two programs.
#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "core/firewall/rule_names.h"
#include "core/monitor/connection_verdicts.h"
#include "platform/winpath.h"

namespace varto::testing {
namespace {

struct Spellings {
    const char* what;
    std::string stored;  // as the decision was first stored
    std::string seen;    // as the program shows up later
};

const Spellings SPELLINGS[] = {
    {"O with diaeresis", "C:\\Tools\\\xC3\x96lmaker\\\xC3\x96l.exe", "c:\\tools\\\xC3\xB6lmaker\\\xC3\xB6l.exe"},
    {"E with diaeresis", "C:\\Users\\Zo\xC3\x8B\\App.exe", "C:\\Users\\zo\xC3\xAB\\app.exe"},
    {"Greek capital sigma", "D:\\\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\\s.exe", "d:\\\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1\\S.EXE"},
    {"Cyrillic zhe", "C:\\\xD0\x96\xD1\x83\xD0\xBA\\\xD0\x96.exe", "C:\\\xD0\xB6\xD1\x83\xD0\xBA\\\xD0\xB6.exe"},
};

class PathLetterCase : public ConfigTestBase {};

TEST_F(PathLetterCase, OneTagOneStoredDecisionOneVerdict) {
    construct();
    for (const Spellings& s : SPELLINGS) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(path_tag(s.seen), path_tag(s.stored));
        EXPECT_EQ(legacy_path_tag(s.seen), legacy_path_tag(s.stored));

        // A verdict stored under one spelling decides for the other; without it the
        // program would be asked about (strict) or blocked and asked about (windows).
        ConfigMap data = ConfigMap::object();
        data["strict_mode_rules"] = {{s.stored, "allow"}};
        data["windows_mode_rules"] = {{s.stored, "allow"}};
        data["user_mode_allowed_apps"] = {{"k", {{"name", "Tool"}, {"path", s.stored}, {"allowed", true}}}};
        const DecisionSnapshot decisions = DecisionSnapshot::from(data);
        for (const char* mode : {"strict", "windows", "preset"}) {
            const VerdictStep step = decide_verdict(s.seen, winpath::file_name(s.seen), mode, decisions, "C:\\Windows");
            EXPECT_EQ(step.verdict, std::optional<std::string>("ALLOWED")) << mode;
            EXPECT_FALSE(step.prompt_kind.has_value()) << mode;
        }

        // Changing the decision through the other spelling changes the stored entry,
        // which keeps the letter case it was first stored in; deleting finds it too.
        ASSERT_TRUE(store_->update_rule_action("strict", s.stored, "allow"));
        ASSERT_TRUE(store_->update_rule_action("strict", s.seen, "block"));
        EXPECT_EQ(store_->get("strict_mode_rules", ConfigMap::object()), (ConfigMap{{s.stored, "block"}}));
        EXPECT_TRUE(store_->delete_rule("strict", s.seen));
        EXPECT_EQ(store_->get("strict_mode_rules", ConfigMap::object()), ConfigMap::object());
    }
}

}  // namespace
}  // namespace varto::testing
