// The COM firewall policy under Wine. Wine's "HNetCfg.FwPolicy2" answers success to
// Add and Remove but keeps no rules, so these tests check the calls and their
// results, the COM thread, and the refusal of a bad property value; the choices of
// WFPManager are tested natively against a fake policy.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "core/firewall/wfp_manager.h"
#include "platform/win32/win32_firewall_com.h"

namespace varto {
namespace {

class ComFirewallTest : public ::testing::Test {
protected:
    Win32FirewallPolicy policy;
};

TEST_F(ComFirewallTest, OpensOnceAndRunsEveryOperation) {
    ASSERT_TRUE(policy.open());
    EXPECT_TRUE(policy.open());  // the first answer, without a second thread

    WFPManager wfp(policy);
    ASSERT_TRUE(wfp.is_available());
    EXPECT_TRUE(wfp.add_app_rule("PelmorFirewall_Allow_hang_forever_0badf00d", "C:\\Tools\\hang_forever.exe"));
    EXPECT_TRUE(wfp.add_app_rule("PelmorFirewall_Block_hang_forever_0badf00d_In", "C:\\Tools\\hang_forever.exe",
                                 RuleVerdict::Block, RuleDirection::Inbound));
    EXPECT_TRUE(wfp.add_port_rule("PelmorFirewall_Win_DHCP", "udp", "67,68"));
    EXPECT_TRUE(wfp.remove_rule("PelmorFirewall_Win_DHCP"));
    EXPECT_TRUE(wfp.set_default_policy(false, true));

    // Wine cannot enumerate the rule collection (E_NOTIMPL): clearing then warns with
    // that error and removes nothing. Where it can, only prefixed names go.
    const RuleNames listed = policy.rule_names();
    int expected = 0;
    for (const std::string& name : listed.names) expected += name.starts_with("PelmorFirewall_") ? 1 : 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(wfp.clear_pelmor_rules(), listed.error ? 0 : expected);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              listed.error ? "[WARN] WFPManager.clear_pelmor_rules: " + *listed.error + "\n" : "");
}

TEST_F(ComFirewallTest, AValueOfTheWrongKindIsRefusedWithItsPropertyName) {
    ASSERT_TRUE(policy.open());
    const PolicyResult result = policy.add_rule({
        {RuleProperty::Name, std::string("PelmorFirewall_Bad")},
        {RuleProperty::Action, std::string("allow")},
    });
    EXPECT_FALSE(result.ok);
    // The system's wording of E_INVALIDARG differs between Windows and Wine.
    EXPECT_TRUE(result.error.starts_with("Action: ")) << result.error;
    EXPECT_TRUE(result.error.ends_with(". (0x80070057)")) << result.error;
}

TEST_F(ComFirewallTest, CallersFromAnApartmentThreadAndAPlainThreadAtOnce) {
    ASSERT_TRUE(policy.open());
    WFPManager wfp(policy);
    bool window_like_ok = true;
    bool worker_ok = true;
    // The window thread lives in a single-threaded apartment; a short worker has no
    // COM at all. Neither needs anything of its own to use the policy.
    std::thread window_like([&] {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (int i = 0; i < 20; ++i) {
            window_like_ok = wfp.add_app_rule("PelmorFirewall_Allow_a_1", "C:\\a.exe") && window_like_ok;
        }
        if (SUCCEEDED(init)) CoUninitialize();
    });
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            worker_ok = wfp.add_port_rule("PelmorFirewall_Win_NTP", "UDP", "123") && worker_ok;
        }
    });
    window_like.join();
    worker.join();
    EXPECT_TRUE(window_like_ok);
    EXPECT_TRUE(worker_ok);
}

// Between bursts of changes the thread and the policy object are let go; the next
// change brings them back without being told.
TEST(ComFirewallIdle, TheThreadEndsWhenIdleAndTheNextOperationStartsItAgain) {
    Win32FirewallPolicy policy(std::chrono::milliseconds(50));
    const auto ended_within = [&policy](std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (policy.com_thread_running()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    ASSERT_TRUE(policy.open());
    ASSERT_TRUE(ended_within(std::chrono::seconds(20)));
    EXPECT_TRUE(policy.open());  // still the first answer
    EXPECT_FALSE(policy.com_thread_running());
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(policy.remove_rule("PelmorFirewall_Win_DHCP").ok) << "round " << round;
        EXPECT_TRUE(policy.remove_rule("PelmorFirewall_Win_NTP").ok) << "round " << round;
        EXPECT_TRUE(ended_within(std::chrono::seconds(20))) << "round " << round;
    }
}

TEST(ComFirewallUnopened, OperationsReportThatThePolicyIsNotOpen) {
    Win32FirewallPolicy policy;
    EXPECT_EQ(policy.remove_rule("PelmorFirewall_X").error, "the firewall policy is not open");
    EXPECT_EQ(policy.rule_names().error, "the firewall policy is not open");
}

}  // namespace
}  // namespace varto
