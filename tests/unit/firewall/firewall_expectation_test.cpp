// What the manager says the firewall must hold, how it marks its own changes, and how
// it makes one changed item again.
#include <gtest/gtest.h>

#include "unit/firewall/firewall_test_support.h"

namespace varto::testing {
namespace expectation_test {

// Exercises the manager's side of the watching: the rules and profile settings it names as
// expected, the stamp that marks its own changes, and restore for a single finding. The commands
// go to a fake runner, and apply_mode gets false as its last argument so that the work is done
// when it returns. An expectation's epoch is read first and given back to restore later, which
// ties the restoring to the application that expectation came from.
const std::string EDITOR = "C:\\Tools\\Editor\\Editor.exe";
// The name joins the decision, the file name without its extension and eight hex digits; an
// inbound companion adds _In.
const std::string EDITOR_RULE = "PelmorFirewall_Block_Editor_34251bc5";
const std::string BROWSER = "C:\\Apps\\Browser.exe";
const std::string BROWSER_RULE = "PelmorFirewall_Allow_Browser_111e4e53";

class ExpectationTest : public FirewallTestBase {
protected:
    void SetUp() override {
        FirewallTestBase::SetUp();
        files_.add_file(EDITOR);
        files_.add_file(BROWSER);
        config_->modify([](ConfigMap& data) { data["strict_mode_rules"] = {{EDITOR, "block"}}; });
    }

    std::vector<std::tuple<std::string, RuleDirection, RuleAction, std::string>> rules() {
        // Keeps only name, direction, action and program, in the order the expectation lists them,
        // so the comparisons below depend on that order too.
        std::vector<std::tuple<std::string, RuleDirection, RuleAction, std::string>> out;
        for (const auto& rule : manager().expectation().rules) {
            out.emplace_back(rule.name, rule.direction, rule.action, rule.program);
        }
        return out;
    }
};

TEST_F(ExpectationTest, FollowsTheModeAndTheDecisionsMadeSince) {
    ASSERT_TRUE(manager().apply_mode("strict", {}, {}, false));
    EXPECT_EQ(rules(), (std::vector<std::tuple<std::string, RuleDirection, RuleAction, std::string>>{
                           {EDITOR_RULE, RuleDirection::Outbound, RuleAction::Block, EDITOR},
                           {EDITOR_RULE + "_In", RuleDirection::Inbound, RuleAction::Block, EDITOR}}));
    EXPECT_EQ(manager().expectation().profiles, (ProfileSettings{true, true, false}));
    const std::uint64_t strict_epoch = manager().expectation().epoch;

    ASSERT_TRUE(manager().apply_mode("sandbox", {}, {}, false));
    EXPECT_EQ(rules(), (std::vector<std::tuple<std::string, RuleDirection, RuleAction, std::string>>{
                           {"PelmorFirewall_Killswitch_In", RuleDirection::Inbound, RuleAction::Block, ""},
                           {"PelmorFirewall_Killswitch_Out", RuleDirection::Outbound, RuleAction::Block, ""}}));
    EXPECT_EQ(manager().expectation().profiles, (ProfileSettings{true, true, true}));
    EXPECT_NE(manager().expectation().epoch, strict_epoch);

    // An allowed program adds one rule, as it has no inbound companion, so the count goes from 2
    // to 3 and back. The reset further down then leaves neither rules nor profile settings to
    // hold.
    ASSERT_TRUE(manager().set_app_rule(BROWSER, true));
    EXPECT_EQ(rules().size(), 3u);
    ASSERT_TRUE(manager().delete_app_rule(BROWSER));
    EXPECT_EQ(rules().size(), 2u);

    ASSERT_TRUE(manager().reset_to_windows_default());
    EXPECT_TRUE(rules().empty());
    EXPECT_FALSE(manager().expectation().profiles.has_value());
}

TEST_F(ExpectationTest, EveryChangeOfOursIsMarkedWhileItRuns) {
    std::vector<bool> running_at_runs;
    answer = [&](const std::string&, const std::vector<std::string>&) {
        // The stamp is read from inside the netsh run, so own_change_stamp has to answer while the
        // change is under way and not wait for its end.
        running_at_runs.push_back(manager().own_change_stamp().running);
        return FakeProcessRunner::exited(0);
    };
    const OwnChangeStamp before = manager().own_change_stamp();
    ASSERT_TRUE(manager().apply_mode("strict", {}, {}, false));
    // Without a single run the loop below would pass having checked nothing.
    ASSERT_FALSE(running_at_runs.empty());
    for (const bool running : running_at_runs) EXPECT_TRUE(running);
    const OwnChangeStamp after = manager().own_change_stamp();
    EXPECT_FALSE(after.running);
    EXPECT_GT(after.ended, before.ended);
}

TEST_F(ExpectationTest, RestoreMakesTheRuleAgainUnlessAModeWasAppliedSince) {
    ASSERT_TRUE(manager().apply_mode("sandbox", {}, {}, false));
    const FirewallExpectation expected = manager().expectation();
    // Index 1 is the outbound kill switch because the expectation lists the inbound one first,
    // although a sandbox application sends the outbound one first.
    const Finding deleted{.kind = FindingKind::RuleMissing, .subject = "PelmorFirewall_Killswitch_Out",
                          .rule = expected.rules[1]};
    forget_runs();
    ASSERT_TRUE(manager().restore(deleted, expected.epoch));
    EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{
                             {"advfirewall firewall add rule name=\"PelmorFirewall_Killswitch_Out\" dir=out "
                              "action=block protocol=ANY profile=any"}}));

    const Finding off{.kind = FindingKind::ProfileOff, .subject = "public", .profile = FirewallProfile::Public};
    // The test's simulated firewall knows only "allprofiles"; netsh takes one profile too.
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(0); };
    forget_runs();
    // A profile that was only found off gets its policy sent again as well, both lines for
    // publicprofile alone.
    ASSERT_TRUE(manager().restore(off, expected.epoch));
    EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{
                             {"advfirewall set publicprofile state on",
                              "advfirewall set publicprofile firewallpolicy blockinbound,blockoutbound"}}));

    // The same mode applied again still gets a new epoch, so the old finding is refused and
    // nothing is run.
    ASSERT_TRUE(manager().apply_mode("sandbox", {}, {}, false));
    forget_runs();
    EXPECT_FALSE(manager().restore(deleted, expected.epoch));
    EXPECT_TRUE(runs().empty());
}

}  // namespace expectation_test
}  // namespace varto::testing
