#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/firewall/wfp_manager.h"
#include "fakes/fake_firewall_policy.h"

namespace varto {
namespace {

using testing::FakeFirewallPolicy;
using Settings = std::vector<RuleSetting>;

class WfpManagerTest : public ::testing::Test {
protected:
    FakeFirewallPolicy policy;
};

TEST_F(WfpManagerTest, ConstantsHaveTheFirewallInterfaceValues) {
    EXPECT_EQ(NET_FW_ACTION_BLOCK, 0);
    EXPECT_EQ(NET_FW_ACTION_ALLOW, 1);
    EXPECT_EQ(NET_FW_RULE_DIR_IN, 1);
    EXPECT_EQ(NET_FW_RULE_DIR_OUT, 2);
    EXPECT_EQ(NET_FW_PROFILE2_DOMAIN, 1);
    EXPECT_EQ(NET_FW_PROFILE2_PRIVATE, 2);
    EXPECT_EQ(NET_FW_PROFILE2_PUBLIC, 4);
    EXPECT_EQ(NET_FW_PROFILE2_ALL, 2147483647);
    EXPECT_EQ(NET_FW_IP_PROTOCOL_TCP, 6);
    EXPECT_EQ(NET_FW_IP_PROTOCOL_UDP, 17);
    EXPECT_EQ(NET_FW_IP_PROTOCOL_ANY, 256);
}

TEST_F(WfpManagerTest, UnavailablePolicyDoesNothingAndReportsNothingDone) {
    policy.opens = false;
    policy.add_named("PelmorFirewall_Allow_Editor_34251bc5");
    WFPManager wfp(policy);

    EXPECT_FALSE(wfp.is_available());
    EXPECT_FALSE(wfp.add_app_rule("PelmorFirewall_Allow_Tool_1", "C:\\Tools\\tool.exe"));
    EXPECT_FALSE(wfp.add_port_rule("PelmorFirewall_Win_DNS", "UDP", "53"));
    EXPECT_FALSE(wfp.remove_rule("PelmorFirewall_Allow_Editor_34251bc5"));
    EXPECT_FALSE(wfp.set_default_policy(false, true));
    EXPECT_EQ(wfp.clear_pelmor_rules(), 0);

    // Only the one attempt to open at construction reached the policy.
    EXPECT_EQ(policy.calls(), std::vector<std::string>{"open"});
    EXPECT_EQ(policy.names(), std::vector<std::string>{"PelmorFirewall_Allow_Editor_34251bc5"});
}

TEST_F(WfpManagerTest, AppRuleSetsEveryPropertyInOrder) {
    WFPManager wfp(policy);
    ASSERT_TRUE(wfp.is_available());

    struct Case {
        RuleVerdict verdict;
        RuleDirection direction;
        long action;
        long dir;
    };
    const Case cases[] = {
        {RuleVerdict::Allow, RuleDirection::Outbound, NET_FW_ACTION_ALLOW, NET_FW_RULE_DIR_OUT},
        {RuleVerdict::Block, RuleDirection::Inbound, NET_FW_ACTION_BLOCK, NET_FW_RULE_DIR_IN},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(wfp.add_app_rule("PelmorFirewall_X", "C:\\Tools\\Editor\\Editor.exe", c.verdict, c.direction));
        const auto rules = policy.rules();
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].settings, (Settings{
                                         {RuleProperty::Name, std::string("PelmorFirewall_X")},
                                         {RuleProperty::Description, std::string("Pelmor Firewall Managed Rule")},
                                         {RuleProperty::ApplicationName, std::string("C:\\Tools\\Editor\\Editor.exe")},
                                         {RuleProperty::Action, c.action},
                                         {RuleProperty::Direction, c.dir},
                                         {RuleProperty::Enabled, true},
                                         {RuleProperty::Profiles, 0x7FFFFFFFL},
                                         {RuleProperty::Protocol, 256L},
                                     }));
    }
}

TEST_F(WfpManagerTest, AddingUnderAnExistingNameLeavesExactlyOneRule) {
    policy.add_named("PelmorFirewall_Block_Editor_34251bc5");
    policy.add_named("PelmorFirewall_Block_Editor_34251bc5");  // the firewall allows duplicates
    policy.add_named("PelmorFirewall_Other");
    WFPManager wfp(policy);

    EXPECT_TRUE(wfp.add_app_rule("PelmorFirewall_Block_Editor_34251bc5", "C:\\Tools\\Editor\\Editor.exe",
                                 RuleVerdict::Block, RuleDirection::Outbound, "custom"));

    EXPECT_EQ(policy.names(),
              (std::vector<std::string>{"PelmorFirewall_Other", "PelmorFirewall_Block_Editor_34251bc5"}));
    const auto calls = policy.calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"remove PelmorFirewall_Block_Editor_34251bc5",
                                        "add PelmorFirewall_Block_Editor_34251bc5"}));
    EXPECT_EQ(policy.rules().back().settings[1], (RuleSetting{RuleProperty::Description, std::string("custom")}));
}

TEST_F(WfpManagerTest, PortRuleSetsProtocolBeforeRemotePorts) {
    WFPManager wfp(policy);
    struct Case {
        std::string protocol;
        long expected;
    };
    const Case cases[] = {{"udp", 17}, {"UDP", 17}, {"TCP", 6}, {"tcp", 6}, {"ANY", 256}, {"icmp", 256}, {"", 256}};
    for (const Case& c : cases) {
        ASSERT_TRUE(wfp.add_port_rule("PelmorFirewall_Win_DHCP", c.protocol, "67,68")) << c.protocol;
        const auto rules = policy.rules();
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].settings, (Settings{
                                         {RuleProperty::Name, std::string("PelmorFirewall_Win_DHCP")},
                                         {RuleProperty::Description, std::string("Pelmor Firewall Port Rule")},
                                         {RuleProperty::Protocol, c.expected},
                                         {RuleProperty::RemotePorts, std::string("67,68")},
                                         {RuleProperty::Action, NET_FW_ACTION_ALLOW},
                                         {RuleProperty::Direction, NET_FW_RULE_DIR_OUT},
                                         {RuleProperty::Enabled, true},
                                         {RuleProperty::Profiles, NET_FW_PROFILE2_ALL},
                                     }))
            << c.protocol;
    }
}

TEST_F(WfpManagerTest, FailedAddWarnsAndHasAlreadyRemovedTheOldRule) {
    policy.add_named("PelmorFirewall_Allow_Tool_1");
    policy.add_error = "Access is denied. (0x80070005)";
    WFPManager wfp(policy);

    struct Case {
        const char* operation;
        std::function<bool()> add;
    };
    const Case cases[] = {
        {"add_app_rule", [&] { return wfp.add_app_rule("PelmorFirewall_Allow_Tool_1", "C:\\Tools\\tool.exe"); }},
        {"add_port_rule", [&] { return wfp.add_port_rule("PelmorFirewall_Allow_Tool_1", "TCP", "443"); }},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(c.add());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("[WARN] WFPManager.") + c.operation + ": Access is denied. (0x80070005)\n");
    }
    EXPECT_TRUE(policy.names().empty());
}

TEST_F(WfpManagerTest, RemoveRuleReportsWhatRemoveReports) {
    policy.add_named("PelmorFirewall_A");
    policy.unremovable = {"PelmorFirewall_Locked"};
    WFPManager wfp(policy);

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(wfp.remove_rule("PelmorFirewall_A"));
    EXPECT_FALSE(wfp.remove_rule("PelmorFirewall_Locked"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(policy.names().empty());
}

TEST_F(WfpManagerTest, DefaultPolicySetsEachProfileAndGoesOnPastARefusal) {
    policy.refused_profiles = {NET_FW_PROFILE2_PRIVATE};
    WFPManager wfp(policy);

    EXPECT_TRUE(wfp.set_default_policy(false, true));

    EXPECT_EQ(policy.calls(), (std::vector<std::string>{"open", "inbound 1 0", "outbound 1 1", "inbound 2 0",
                                                        "inbound 4 0", "outbound 4 1"}));
    EXPECT_EQ(policy.inbound_actions(), (std::map<long, long>{{1, 0}, {4, 0}}));
    EXPECT_EQ(policy.outbound_actions(), (std::map<long, long>{{1, 1}, {4, 1}}));
}

TEST_F(WfpManagerTest, ClearRemovesOnlyExactPrefixMatchesAndCountsSuccesses) {
    for (const char* name : {"PelmorFirewall_Allow_Editor_34251bc5", "pelmorfirewall_test", "PelmorFirewall_Win_DNS",
                             "PelmorFirewall_Locked", "PelmorFirewall_Hidden", "Core Networking - DNS (UDP-Out)"}) {
        policy.add_named(name);
    }
    policy.unremovable = {"PelmorFirewall_Locked"};
    policy.unreadable_names = {"PelmorFirewall_Hidden"};
    WFPManager wfp(policy);

    EXPECT_EQ(wfp.clear_pelmor_rules(), 2);

    EXPECT_EQ(policy.names(), (std::vector<std::string>{"pelmorfirewall_test", "PelmorFirewall_Locked",
                                                        "PelmorFirewall_Hidden", "Core Networking - DNS (UDP-Out)"}));
    // Every name is read before the first removal.
    EXPECT_EQ(policy.calls(),
              (std::vector<std::string>{"open", "names", "remove PelmorFirewall_Allow_Editor_34251bc5",
                                        "remove PelmorFirewall_Win_DNS", "remove PelmorFirewall_Locked"}));
}

TEST_F(WfpManagerTest, ClearWithAnotherPrefix) {
    for (const char* name : {"VartoFirewall_A", "PelmorFirewall_B", "VartoFirewall_C"}) policy.add_named(name);
    WFPManager wfp(policy);
    EXPECT_EQ(wfp.clear_pelmor_rules("VartoFirewall_"), 2);
    EXPECT_EQ(policy.names(), std::vector<std::string>{"PelmorFirewall_B"});
}

TEST_F(WfpManagerTest, BrokenEnumerationWarnsAndRemovesNothing) {
    for (const char* name : {"PelmorFirewall_A", "PelmorFirewall_B", "PelmorFirewall_C"}) policy.add_named(name);
    policy.enumeration_error = "The remote procedure call failed. (0x800706BE)";
    policy.names_before_error = 2;
    WFPManager wfp(policy);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(wfp.clear_pelmor_rules(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[WARN] WFPManager.clear_pelmor_rules: The remote procedure call failed. (0x800706BE)\n");
    EXPECT_EQ(policy.names().size(), 3u);
}

}  // namespace
}  // namespace varto
