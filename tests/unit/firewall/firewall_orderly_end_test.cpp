// The end of the program: the clean-up that puts the firewall back must be the last
// word, whatever mode application is queued or running, and it runs once however the
// process ends normally.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "firewall_test_support.h"

namespace varto::testing {
namespace {

const std::string DEFAULT_POLICY = "blockinbound,allowoutbound";
const std::vector<std::string> CLEANUP_ARGS[] = {
    {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"},
    {"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_Out"},
    {"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_In"},
};

class OrderlyEndTest : public FirewallTestBase {
protected:
    bool is_script(const NetshRun& run) const { return run.exe == NETSH && run.args.size() == 2 && run.args[0] == "-f"; }

    // How many times the whole clean-up (its three single commands in order) was sent.
    int cleanups_sent() {
        const auto all = runs();
        int count = 0;
        for (std::size_t i = 0; i + 2 < all.size(); ++i) {
            bool match = true;
            for (std::size_t k = 0; k < 3; ++k) match = match && all[i + k].exe == NETSH && all[i + k].args == CLEANUP_ARGS[k];
            if (match) ++count;
        }
        return count;
    }
};

TEST_F(OrderlyEndTest, CleanupWaitsForTheRunningModeAndCancelsTheQueuedOnes) {
    Gate mode_batch_gate;
    Signal mode_batch_running;
    Signal cleanup_waits;
    int scripts = 0;
    std::mutex scripts_mutex;
    options.on_cleanup_wait = [&] { cleanup_waits.set(); };
    answer = [&](const std::string& exe, const std::vector<std::string>& args) {
        if (exe == NETSH && args.size() == 2 && args[0] == "-f") {
            bool hold = false;
            {
                std::lock_guard lock(scripts_mutex);
                hold = ++scripts == 2;  // sandbox's rules, after its profiles and policy
            }
            if (hold) {
                mode_batch_running.set();
                mode_batch_gate.wait_open();
            }
        }
        return FakeProcessRunner::exited(0);
    };
    ASSERT_TRUE(manager().apply_mode("sandbox"));
    ASSERT_TRUE(mode_batch_running.wait());
    ASSERT_TRUE(manager().apply_mode("strict"));   // queued behind sandbox
    ASSERT_TRUE(manager().apply_mode("windows"));  // and behind strict

    std::thread quit([&] { manager().emergency_cleanup(); });
    ASSERT_TRUE(cleanup_waits.wait());
    mode_batch_gate.open();
    quit.join();
    manager().wait_for_workers();

    // sandbox's clear (six deletes), its two scripts and the flush, then the clean-up;
    // the queued modes sent nothing.
    const auto all = runs();
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(single_deletes().size(), 6u + 2u);
    EXPECT_TRUE(is_script(all[6]));
    EXPECT_TRUE(is_script(all[7]));
    EXPECT_EQ(all[8].exe, IPCONFIG);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(all[9 + k].args, CLEANUP_ARGS[k]) << k;
    EXPECT_EQ(sim().policy, DEFAULT_POLICY);
    EXPECT_TRUE(sim_rule_names().empty());
    // The user's last choice stays stored for the next start.
    EXPECT_EQ(config_->get_mode(), "windows");
}

TEST_F(OrderlyEndTest, NoModeIsAppliedAfterTheCleanup) {
    manager().emergency_cleanup();
    forget_runs();
    for (const bool async_exec : {false, true}) {
        SCOPED_TRACE(async_exec ? "async" : "on the caller's thread");
        EXPECT_FALSE(manager().apply_mode("sandbox", {}, {}, async_exec));
        manager().wait_for_workers();
        EXPECT_TRUE(runs().empty());
    }
    EXPECT_EQ(sim().policy, DEFAULT_POLICY);
}

// The entry's manager lives on the entry's stack: it ends on a return and while a
// failure unwinds to the crash log, both before the C runtime's exit handlers run.
// An exit() called while it still lives reaches it through the C runtime instead.
TEST_F(OrderlyEndTest, ExitCleanupRunsOnceHoweverTheRunEnds) {
    enum class End { Return, FailureUnwinds, RuntimeExitFirst };
    const struct {
        const char* label;
        End end;
    } cases[] = {
        {"the entry returns", End::Return},
        {"a failure unwinds to the crash log", End::FailureUnwinds},
        {"the C runtime exits first", End::RuntimeExitFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        forget_runs();
        FirewallOptions registered;
        registered.register_exit_cleanup = true;
        try {
            FirewallManager manager(*config_, FirewallFacilities{runner_, system_, files_, processes_, policy_, protected_},
                                    registered);
            ASSERT_TRUE(manager.apply_mode("sandbox", {}, {}, false));
            if (c.end == End::RuntimeExitFirst) FirewallManager::run_process_exit_hook();
            if (c.end == End::FailureUnwinds) throw std::runtime_error("window not created");
        } catch (const std::runtime_error&) {
        }
        FirewallManager::run_process_exit_hook();  // the C runtime's turn, if it has not come yet
        EXPECT_EQ(cleanups_sent(), 1);
        EXPECT_EQ(sim().policy, DEFAULT_POLICY);
        EXPECT_TRUE(sim_rule_names().empty());
    }
}

}  // namespace
}  // namespace varto::testing
