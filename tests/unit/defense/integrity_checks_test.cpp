/*
 * Drives the firewall service check, its repair and the DNS check against in-memory fakes. A test
 * puts state into the service-status, registry or process-runner fake, calls the check and
 * compares its answer, and for the repair also the commands that were run and their order. The
 * fakes can change between two calls, so one test can follow a check through several states.
 */
#include <gtest/gtest.h>

#include "defense_test_support.h"

namespace varto::testing {
namespace {

constexpr const char* SC = "C:\\Windows\\System32\\sc.exe";
constexpr const char* NET = "C:\\Windows\\System32\\net.exe";
const std::string INTERFACES = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

using FirewallServiceCheck = DefenseTestBase;

// The service control manager's state decides, never a tool's text (the word RUNNING
// is translated on a localized Windows); a state that cannot be read is not running.
TEST_F(FirewallServiceCheck, RunningOnlyWhenTheServiceManagerSaysRunning) {
    EXPECT_FALSE(defense().verify_firewall_service_health());  // not readable
    service_status_.set("MpsSvc", false);
    EXPECT_FALSE(defense().verify_firewall_service_health());
    service_status_.set("MpsSvc", true);
    EXPECT_TRUE(defense().verify_firewall_service_health());
    EXPECT_TRUE(runner_.calls().empty());  // no sc query
}

TEST_F(FirewallServiceCheck, HealSetsAutomaticStartStartsAndChecksAgain) {
    service_status_.set("MpsSvc", false);
    // The fake service turns to running only when net.exe is called, so the repair can return true
    // only if it reads the state after that command.
    runner_.on_run([&](const std::string& exe, const std::vector<std::string>&, const RunOptions&) {
        if (exe == NET) service_status_.set("MpsSvc", true);
        return FakeProcessRunner::exited(0);
    });
    EXPECT_FALSE(defense().verify_firewall_service_health());
    EXPECT_TRUE(defense().heal_firewall_service());
    const auto calls = runner_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].exe, SC);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"config", "MpsSvc", "start=", "auto"}));
    EXPECT_EQ(calls[1].exe, NET);
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"start", "MpsSvc"}));
    // One query comes from the verify call above and one from the repair, so the repair asks just
    // once, at its end.
    EXPECT_EQ(service_status_.queries(), 2);
}

TEST_F(FirewallServiceCheck, HealIgnoresFailingToolsButNotToolsThatCannotRun) {
    // net start fails (already running): the answer is still the service's state.
    service_status_.set("MpsSvc", true);
    // Both tools run but report failure, sc.exe with 5 and net.exe with 2. Neither exit code may
    // decide the result.
    runner_.on_run([](const std::string& exe, const std::vector<std::string>&, const RunOptions&) {
        if (exe == NET) return FakeProcessRunner::exited(2, "The requested service has already been started.");
        return FakeProcessRunner::exited(5);
    });
    EXPECT_TRUE(defense().heal_firewall_service());

    // The service still counts as running from the first half, yet a net.exe that never started
    // must make the repair fail.
    runner_.on_run([](const std::string& exe, auto&, auto&) {
        RunResult result = FakeProcessRunner::exited(0);
        result.started = exe != NET;
        return result;
    });
    EXPECT_FALSE(defense().heal_firewall_service());
}

using DnsCheck = DefenseTestBase;

TEST_F(DnsCheck, NullServersWithoutLoopbackAreReported) {
    struct Case {
        // Absent (nullopt) and present but empty are separate inputs; both mean that no server was
        // set by hand.
        std::optional<std::string> name_server;
        bool hijacked;
    };
    const Case cases[] = {
        {"0.0.0.0", true},
        {"8.8.8.8,0.0.0.0", true},
        {"127.0.0.1,0.0.0.0", false},  // a local resolver listed first
        {"0.0.0.0, 127.0.0.53", false},
        {" ::1 ,0.0.0.0", false},
        {"8.8.8.8,1.1.1.1", false},
        {"", false},  // servers obtained automatically
        {std::nullopt, false},
    };
    const std::string guid = "{4E1D0A6C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name_server.value_or("(absent)"));
        // A fresh registry for each case, because the absent case writes no value and would
        // otherwise see the one before it.
        FakeRegistry registry;
        // Creates the interface key without a value, so the absent case still has an interface to
        // look at.
        registry.set(RegRoot::LocalMachine, RegView::Default, INTERFACES + "\\" + guid);
        if (c.name_server) registry.set(RegRoot::LocalMachine, RegView::Default, INTERFACES + "\\" + guid, "NameServer", *c.name_server);
        AdvancedTamperDefense defense(
            {runner_, system_, registry, protector_, protected_files_, reputation_, command_lines_, clock_, service_status_});
        const auto [hijacked, text] = defense.check_dns_hijacking();
        EXPECT_EQ(hijacked, c.hijacked);
        // The message quotes the whole server list as stored, not just the null entry. Only cases
        // with a value expect a hijack, so the dereference is valid.
        EXPECT_EQ(text, c.hijacked ? "Suspicious DNS override on interface " + guid + ": " + *c.name_server
                                   : "DNS Configuration Verified");
    }
}

TEST_F(DnsCheck, LooksAtEveryInterfaceAndNeedsTheKey) {
    EXPECT_EQ(defense().check_dns_hijacking(), std::make_pair(false, std::string("DNS Configuration Verified")));
    // {A} is empty, {B} has a loopback server and {C} has no value. None of them may end the scan,
    // since only {D} is to be reported.
    registry_.set(RegRoot::LocalMachine, RegView::Default, INTERFACES + "\\{A}", "NameServer", "");
    registry_.set(RegRoot::LocalMachine, RegView::Default, INTERFACES + "\\{B}", "NameServer", "127.0.0.1,0.0.0.0");
    registry_.set(RegRoot::LocalMachine, RegView::Default, INTERFACES + "\\{C}");
    registry_.set(RegRoot::LocalMachine, RegView::Default, INTERFACES + "\\{D}", "NameServer", "0.0.0.0");
    EXPECT_EQ(defense().check_dns_hijacking(),
              std::make_pair(true, std::string("Suspicious DNS override on interface {D}: 0.0.0.0")));
    registry_.fail_reads = true;
    EXPECT_EQ(defense().check_dns_hijacking(), std::make_pair(false, std::string("DNS Configuration Verified")));
}

}  // namespace
}  // namespace varto::testing
