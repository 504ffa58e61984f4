// The watchdog as a real program under Wine: a stand-in main program owns the running
// mutex, and the stand-in tools record what the watchdog sends to the firewall.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e_support.h"
#include "fail_safe_support.h"
#include "platform/win32/win32_text.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;

// One full restore sequence is five netsh calls and one PowerShell sweep.
int restore_sequences(const nlohmann::json& state) {
    int count = 0;
    for (const auto& entry : state.value("log", nlohmann::json::array())) {
        if (entry.value("tool", "") != "powershell") continue;
        for (const auto& arg : entry.value("args", nlohmann::json::array()))
            if (arg.is_string() && arg.get<std::string>().find("'VartoFirewall_*'") != std::string::npos) ++count;
    }
    return count;
}

int main_starts(const std::string& log) {
    int lines = 0;
    for (std::size_t at = log.find("start"); at != std::string::npos; at = log.find("start", at + 1)) ++lines;
    return lines;
}

class WatchdogE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = build_root();
        ASSERT_TRUE(copy_file(root + "\\src\\VartoFirewallWatchdog.exe", watchdog_exe()));
        SetEnvironmentVariableW(L"VARTO_E2E_MAIN_LOG", win32::wide(main_log()).c_str());
        SetEnvironmentVariableW(L"VARTO_E2E_MAIN_EXIT", win32::wide(exit_event_name_).c_str());
        ASSERT_TRUE(write_text(sandbox_.at("main.event"), exit_event_name_));  // for a run the watchdog starts
        // A firewall the watchdog must put back: kill switch on, one rule of each prefix,
        // made by netsh, so each rule's own name is an identifier Windows chose.
        const nlohmann::json state = {
            {"policy", {{"domain", "blockinbound,blockoutbound"}, {"private", "blockinbound,blockoutbound"},
                        {"public", "blockinbound,blockoutbound"}}},
            {"rules", {rule("PelmorFirewall_Killswitch_Out"), rule("VartoFirewall_Block_x_1234"), rule("Keep me")}},
            {"flushdns", 0},
            {"services", {{"MpsSvc", "running"}}},
            {"log", nlohmann::json::array()}};
        ASSERT_TRUE(sandbox_.write_state(state));
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"VARTO_E2E_MAIN_LOG", nullptr);
        SetEnvironmentVariableW(L"VARTO_E2E_MAIN_EXIT", nullptr);
        CloseHandle(exit_event_);
    }
    static nlohmann::json rule(const std::string& name) {
        static int made = 0;
        char id[40];
        std::snprintf(id, sizeof id, "{5EC0D1A2-0000-4000-8000-%012d}", ++made);
        return {{"name", name}, {"id", id}, {"dir", "out"}, {"action", "block"}, {"program", ""}, {"protocol", "any"},
                {"remoteport", ""}, {"enable", "yes"}, {"profile", "any"}};
    }
    static bool wait_for_own_mutex() {
        return wait_until([] {
            HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, L"VartoFirewallWatchdogMutex");
            if (h) CloseHandle(h);
            return h != nullptr;
        }, 30s);
    }
    std::string watchdog_exe() const { return sandbox_.at("VartoFirewallWatchdog.exe"); }
    std::string main_log() const { return sandbox_.at("main.log"); }
    void install_fake_main() { ASSERT_TRUE(copy_file(build_root() + "\\tests\\e2e\\fake_main.exe", sandbox_.at("VartoFirewall.exe"))); }
    void end_one_main_run() { SetEvent(exit_event_); }
    std::vector<std::string> rule_names() const {
        std::vector<std::string> names;
        for (const auto& r : sandbox_.state().value("rules", nlohmann::json::array())) names.push_back(r.value("name", ""));
        return names;
    }
    void expect_defaults_restored() const {
        const auto state = sandbox_.state();
        // The tools' own log tells which restore step did not take effect.
        for (const char* profile : {"domain", "private", "public"})
            EXPECT_EQ(state["policy"].value(profile, ""), "blockinbound,allowoutbound")
                << profile << "\ntool log: " << state.value("log", nlohmann::json::array()).dump();
        EXPECT_EQ(rule_names(), std::vector<std::string>{"Keep me"});
    }

    Sandbox sandbox_;
    std::string exit_event_name_ = "VartoE2EMainExit-" + std::to_string(GetCurrentProcessId());
    HANDLE exit_event_ = CreateEventW(nullptr, FALSE, FALSE, win32::wide(exit_event_name_).c_str());
};

TEST_F(WatchdogE2E, AloneItEndsAfterTheStartDelayWithoutTouchingTheFirewall) {
    Program watchdog(watchdog_exe(), "");
    ASSERT_TRUE(watchdog.started()) << watchdog.error();
    EXPECT_EQ(watchdog.wait(30s), 0u);
    EXPECT_EQ(sandbox_.state()["log"].size(), 0u);
}

TEST_F(WatchdogE2E, ProcessThatIsNotTheMainProgramBesideItIsNotWatched) {
    // The stand-in main runs from elsewhere, so nothing is beside the watchdog.
    ASSERT_TRUE(copy_file(build_root() + "\\tests\\e2e\\fake_main.exe", sandbox_.at("elsewhere.exe")));
    Program main_run(sandbox_.at("elsewhere.exe"), "");
    ASSERT_TRUE(wait_until([&] { return main_starts(read_text(main_log())) == 1; }, 30s));
    Program watchdog(watchdog_exe(), watch_arguments(main_run.handle()));
    EXPECT_EQ(watchdog.wait(30s), 0u) << "it must end without waiting for a program it does not watch";
    end_one_main_run();
    EXPECT_EQ(sandbox_.state()["log"].size(), 0u);
}

TEST_F(WatchdogE2E, OrderlyQuitRestoresDefaultsDeletesTheFlagAndDoesNotRestart) {
    install_fake_main();
    Program main_run(sandbox_.at("VartoFirewall.exe"), "");
    ASSERT_TRUE(wait_until([&] { return main_starts(read_text(main_log())) == 1; }, 30s));
    Program watchdog(watchdog_exe(), watch_arguments(main_run.handle()));

    ASSERT_TRUE(wait_for_own_mutex());

    // A second watchdog finds the first one's mutex, held by a watchdog of ours, and ends
    // without watching: while the main run lives, a watching one would never end; and it
    // touched nothing.
    Program second(watchdog_exe(), watch_arguments(main_run.handle()));
    EXPECT_EQ(second.wait(60s), 0u) << "a second watchdog went on while another watches";
    EXPECT_EQ(sandbox_.state()["log"].size(), 0u);

    const std::string flag = sandbox_.data_dir() + "\\clean_exit.flag";
    ASSERT_TRUE(write_text(flag, ""));
    end_one_main_run();

    EXPECT_EQ(watchdog.wait(60s), 0u);
    expect_defaults_restored();
    EXPECT_EQ(restore_sequences(sandbox_.state()), 1);
    EXPECT_FALSE(file_exists(flag));
    EXPECT_EQ(main_starts(read_text(main_log())), 1) << read_text(main_log());
}

TEST_F(WatchdogE2E, KilledMainIsRestoredRestartedMinimizedAndWatchedOnceMore) {
    install_fake_main();
    Program main_run(sandbox_.at("VartoFirewall.exe"), "");
    ASSERT_TRUE(wait_until([&] { return main_starts(read_text(main_log())) == 1; }, 30s));
    Program watchdog(watchdog_exe(), watch_arguments(main_run.handle()));
    ASSERT_TRUE(wait_for_own_mutex());
    main_run.kill();

    ASSERT_TRUE(wait_until([&] { return main_starts(read_text(main_log())) == 2; }, 60s)) << read_text(main_log());
    EXPECT_NE(read_text(main_log()).find("start --minimized\r\n"), std::string::npos) << read_text(main_log());
    expect_defaults_restored();
    EXPECT_EQ(restore_sequences(sandbox_.state()), 1);

    // The second run's end restores once more, and the watchdog ends: once it watches
    // the new run's mutex again.
    end_one_main_run();
    EXPECT_EQ(watchdog.wait(60s), 0u);
    EXPECT_EQ(restore_sequences(sandbox_.state()), 2);
    EXPECT_EQ(main_starts(read_text(main_log())), 2);
}

}  // namespace
}  // namespace varto::e2e
