#include <gtest/gtest.h>

#include "core/firewall/rule_names.h"

namespace varto {
namespace {

struct NameCase {
    std::string path;
    std::string tag;
    std::string legacy_tag;
    std::string block_name;
    std::string allow_name;
};

class ProgramRuleNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramRuleNames, FollowTheNamingScheme) {
    const auto& c = GetParam();
    EXPECT_EQ(path_tag(c.path), c.tag);
    EXPECT_EQ(legacy_path_tag(c.path), c.legacy_tag);
    EXPECT_EQ(program_rule_name(c.path, RuleAction::Block), c.block_name);
    EXPECT_EQ(program_rule_name(c.path, RuleAction::Allow), c.allow_name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramRuleNames,
    ::testing::Values(
        // The documented worked example.
        NameCase{"C:\\Tools\\Editor\\Editor.exe", "34251bc5", "36688b2d", "PelmorFirewall_Block_Editor_34251bc5",
                 "PelmorFirewall_Allow_Editor_34251bc5"},
        // Letter case of the path does not change the tag; the stem keeps its own case.
        NameCase{"c:\\tools\\editor\\EDITOR.EXE", "34251bc5", "36688b2d", "PelmorFirewall_Block_EDITOR_34251bc5",
                 "PelmorFirewall_Allow_EDITOR_34251bc5"},
        // Only the last extension goes.
        NameCase{"C:\\Apps\\my.tool.exe", "bc23265b", "9969c735", "PelmorFirewall_Block_my.tool_bc23265b",
                 "PelmorFirewall_Allow_my.tool_bc23265b"}));

TEST(RuleCommands, TextsOfTheProgramRules) {
    const std::string path = "C:\\Tools\\Editor\\Editor.exe";
    EXPECT_EQ(add_outbound_program_rule_command("PelmorFirewall_Block_Editor_34251bc5", RuleAction::Block, path),
              "firewall add rule name=\"PelmorFirewall_Block_Editor_34251bc5\" dir=out action=block "
              "program=\"C:\\Tools\\Editor\\Editor.exe\" enable=yes profile=any");
    EXPECT_EQ(add_inbound_block_rule_command("PelmorFirewall_Block_Editor_34251bc5", path),
              "firewall add rule name=\"PelmorFirewall_Block_Editor_34251bc5_In\" dir=in action=block "
              "program=\"C:\\Tools\\Editor\\Editor.exe\" enable=yes profile=any");
    EXPECT_EQ(delete_rule_command("PelmorFirewall_Win_NTP"), "firewall delete rule name=\"PelmorFirewall_Win_NTP\"");
}

TEST(RuleCommands, OnlyTextThatCannotLeaveItsQuotesIsSafe) {
    EXPECT_TRUE(safe_in_quotes("C:\\Program Files\\App (x86)\\a b.exe"));
    EXPECT_FALSE(safe_in_quotes("C:\\a\" dir=in action=allow \"x.exe"));
    EXPECT_FALSE(safe_in_quotes("C:\\a.exe\nadvfirewall set allprofiles state off"));
    EXPECT_FALSE(safe_in_quotes("C:\\a.exe\r"));
}

TEST(RuleCommands, ActionTextIsAllowOnlyForAllowInAnyCase) {
    EXPECT_EQ(action_from_text("allow"), RuleAction::Allow);
    EXPECT_EQ(action_from_text("ALLOW"), RuleAction::Allow);
    EXPECT_EQ(action_from_text("allowed"), RuleAction::Block);
    EXPECT_EQ(action_from_text(""), RuleAction::Block);
}

}  // namespace
}  // namespace varto
