// The real VartoFirewall.exe under Wine, with the stand-in tools keeping the registry
// copy of the firewall that Windows keeps: what other programs change there is put
// back (or reported), the program's own mode switch is not taken for a foreign change,
// and an item changed back again and again is left after three restores.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/config/config_manager.h"
#include "core/firewall/rule_names.h"
#include "e2e_support.h"
#include "fail_safe_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "ui/model/mode_bar_model.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string ALERT = "[SECURITY ALERT] ";
const std::string CHANGED = "[SECURITY ALERT] Firewall changed outside Varto Firewall: ";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class FirewallWatchE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(process_ids(MAIN_EXE).empty()) << "a main program of an earlier run still runs";
        ASSERT_TRUE(process_ids(WATCHDOG_EXE).empty()) << "a watchdog of an earlier run still runs";
        ASSERT_TRUE(write_text(blocked_program(), "MZ"));
        json state = state_with(WINDOWS_DEFAULT_POLICY, {});
        state["registry_mirror"] = true;
        ASSERT_TRUE(sandbox_.write_state(state));
    }
    void TearDown() override {
        EXPECT_TRUE(end_main_programs_and_watchdogs(30s)) << "programs left running after the test";
    }

    std::string blocked_program() const { return sandbox_.at("Blocked.exe"); }
    std::string security_log() const { return read_text(sandbox_.data_dir() + "\\security_events.log"); }

    void configure(const std::string& mode) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        const std::string program = blocked_program();
        ASSERT_TRUE(config.modify([&](ConfigMap& data) {
            data["mode"] = mode;
            data["minimize_to_tray"] = false;
            data["strict_mode_rules"] = ConfigMap::object();
            data["strict_mode_rules"][program] = "block";
        }));
    }

    // Another program changing the firewall: the stand-in netsh, started from here.
    static bool foreign_netsh(const std::string& arguments) {
        Program netsh("C:\\windows\\system32\\netsh.exe", "advfirewall " + arguments);
        return netsh.started() && netsh.wait(60s).has_value();
    }

    bool has_rule(const std::string& name) const {
        const auto names = sorted_rule_names(sandbox_.state());
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    bool sandbox_reached() const {
        return policy_everywhere(sandbox_.state(), BLOCK_BOTH_POLICY) && has_rule(std::string(KILLSWITCH_IN_RULE)) &&
               has_rule(std::string(KILLSWITCH_OUT_RULE));
    }
    std::string profile_state(const std::string& profile) const {
        return sandbox_.state().value("profile_state", json::object()).value(profile, std::string("on"));
    }
    std::string policy(const std::string& profile) const {
        return sandbox_.state().value("policy", json::object()).value(profile, std::string());
    }

    Sandbox sandbox_;
};

TEST_F(FirewallWatchE2E, ChangesOfOthersArePutBackOursAreNotReportedAndAFightEndsAfterThreeRestores) {
    configure("windows");
    Program main_run(build_root() + "\\src\\" + MAIN_EXE, "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    ASSERT_TRUE(wait_until([&] { return has_rule("PelmorFirewall_Win_DNS"); }, 90s)) << sandbox_.state().dump(1);

    // Our own switch, from the mode bar: no alert.
    HWND bar = nullptr;
    ASSERT_TRUE(wait_until([&] { return (bar = top_window(main_run.id(), win32::wide(ui::MODE_BAR_TITLE))) != nullptr; },
                           60s));
    window_test::post_click(window_test::find_by_text(bar, L"Kill"));
    ASSERT_TRUE(wait_until([&] { return sandbox_reached(); }, 90s)) << sandbox_.state().dump(1);

    // The kill switch deleted by another program: back, and said once.
    ASSERT_TRUE(foreign_netsh("firewall delete rule name=" + std::string(KILLSWITCH_OUT_RULE)));
    const std::string deleted_line = CHANGED + "rule " + std::string(KILLSWITCH_OUT_RULE) + " deleted; restored.";
    ASSERT_TRUE(wait_until([&] { return has_rule(std::string(KILLSWITCH_OUT_RULE)); }, 30s)) << sandbox_.state().dump(1);
    ASSERT_TRUE(wait_until([&] { return security_log().find(deleted_line) != std::string::npos; }, 30s)) << security_log();
    // Neither the start's own mode application nor the switch counted as foreign.
    EXPECT_EQ(count_of(security_log(), ALERT), 1u) << security_log();

    // A profile switched off, then a default action changed: both set back.
    ASSERT_TRUE(foreign_netsh("set publicprofile state off"));
    EXPECT_TRUE(wait_until([&] { return profile_state("public") == "on"; }, 30s)) << sandbox_.state().dump(1);
    ASSERT_TRUE(foreign_netsh("set domainprofile firewallpolicy blockinbound,allowoutbound"));
    EXPECT_TRUE(wait_until([&] { return policy("domain") == BLOCK_BOTH_POLICY; }, 30s)) << sandbox_.state().dump(1);
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string log = security_log();
            return log.find(CHANGED + "public profile switched off; restored.") != std::string::npos &&
                   log.find(CHANGED + "domain profile default outbound action changed to allow; restored.") !=
                       std::string::npos;
        },
        30s))
        << security_log();

    // Another program deleting the same rule over and over: three restores, then the
    // one message, and the rule is left deleted.
    const std::string in_rule(KILLSWITCH_IN_RULE);
    const std::string stop_line =
        ALERT + "Another program keeps changing rule " + in_rule + "; Varto Firewall stopped restoring it.";
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(foreign_netsh("firewall delete rule name=" + in_rule));
        ASSERT_TRUE(wait_until([&] { return has_rule(in_rule) || security_log().find(stop_line) != std::string::npos; },
                               30s))
            << "round " << round;
    }
    const std::string log = security_log();
    EXPECT_EQ(count_of(log, CHANGED + "rule " + in_rule + " deleted; restored."), 3u) << log;
    EXPECT_EQ(count_of(log, stop_line), 1u) << log;
    EXPECT_FALSE(has_rule(in_rule));

    // The overview counts what was put back and names what is no longer.
    const HWND main = top_window(main_run.id(), MAIN_TITLE);
    ASSERT_NE(main, nullptr);
    window_test::post_click(window_test::find_by_text(main, L"Overview"));
    const std::wstring as_set = w("6 differences found and restored since start; not restored any more: rule " + in_rule);
    EXPECT_TRUE(wait_until([&] { return window_test::find_by_text(main, as_set) != nullptr; }, 30s));
}

TEST_F(FirewallWatchE2E, AnAllowRuleOfAnotherProgramForABlockedProgramIsReportedAndLeft) {
    configure("strict");
    Program main_run(build_root() + "\\src\\" + MAIN_EXE, "");
    ASSERT_TRUE(main_run.started()) << main_run.error();
    const std::string ours = program_rule_name(blocked_program(), RuleAction::Block);
    ASSERT_TRUE(wait_until([&] { return has_rule(ours) && has_rule(ours + "_In"); }, 90s)) << sandbox_.state().dump(1);

    ASSERT_TRUE(foreign_netsh("firewall add rule name=Helper dir=out action=allow program=\"" + blocked_program() +
                              "\" enable=yes"));
    const std::string line = CHANGED + "allow rule Helper added for blocked program " + blocked_program() + "; left in place.";
    ASSERT_TRUE(wait_until([&] { return security_log().find(line) != std::string::npos; }, 30s)) << security_log();
    EXPECT_TRUE(has_rule("Helper"));
    EXPECT_EQ(count_of(security_log(), ALERT), 1u) << security_log();
}

}  // namespace
}  // namespace varto::e2e
