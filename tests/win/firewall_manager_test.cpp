// FirewallManager under Wine against the stand-in netsh and PowerShell, each test with
// its own simulated firewall (WINSIM_STATE) and data folder.
//
// Wine's COM policy answers success but keeps no rules, so the tests that look at the
// firewall's rules must go through netsh: the group FirewallNetshPath runs in a child
// copy of this program with hnetcfg disabled for it (Wine's per-program DLL
// overrides), started by the test
// FirewallUnderWine.NetshPathWithComDisabled. Run in the parent, the group skips.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "core/config/config_manager.h"
#include "core/firewall/firewall_manager.h"
#include "platform/files.h"
#include "platform/win32/win32_dpapi.h"
#include "platform/win32/win32_firewall_com.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_process_table.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "common/state_pointer.h"
#include "win_test_support.h"

namespace varto {
namespace {

constexpr const char* CHILD_FLAG = "VARTO_FIREWALL_NETSH_CHILD";

// The real system, with the data folder, the temporary folder and (for the hanging
// stand-in) the System32 folder moved into the test's own folder.
class TestSystem : public SystemInfo {
public:
    bool is_user_an_admin() override { return real.is_user_an_admin(); }
    bool restart_elevated(const std::string&, const std::string&) override { return false; }
    std::string system32_dir() override { return system32.empty() ? real.system32_dir() : system32; }
    std::string program_files_dir() override { return real.program_files_dir(); }
    std::string known_folder(KnownFolder which) override { return real.known_folder(which); }
    std::optional<std::string> get_env(const std::string& name) override { return real.get_env(name); }
    std::string own_exe_path() override { return real.own_exe_path(); }
    std::string temp_dir() override { return temp; }
    std::string data_dir() override { return data; }

    Win32SystemInfo real;
    std::string data;
    std::string temp;
    std::string system32;
};

struct SimState {
    std::map<std::string, std::string> policy;
    std::multiset<std::string> rules;
    nlohmann::json raw;
    int netsh_runs = 0;
};

class FirewallNetshPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv(CHILD_FLAG) == nullptr) GTEST_SKIP() << "runs in the child with COM disabled";
        system.data = folder.at("data");
        system.temp = folder.at("temp");
        std::filesystem::create_directories(std::filesystem::path(win32::wide(system.temp)));
        program = folder.at("Tool.exe");
        ASSERT_EQ(files::atomic_replace(program, program + ".tmp", "MZ"), std::nullopt);
        config = std::make_unique<ConfigManager>(system, registry, protector, protected_files);
    }
    void TearDown() override {
        manager.reset();
        config.reset();
    }

    FirewallManager& fm() {
        if (!manager) {
            options.register_exit_cleanup = false;
            manager = std::make_unique<FirewallManager>(
                *config, FirewallFacilities{runner, system, native, processes, policy, protected_files}, options);
        }
        return *manager;
    }

    SimState state() {
        SimState out;
        const auto text = files::read_all(state_file);
        if (!text) return out;
        out.raw = nlohmann::json::parse(*text, nullptr, false);
        if (!out.raw.is_object()) return out;
        try {
            const nlohmann::json policy = out.raw.value("policy", nlohmann::json::object());
            for (const auto& [profile, value] : policy.items()) {
                out.policy[profile] = value.get<std::string>();
            }
            for (const auto& rule : out.raw.value("rules", nlohmann::json::array())) {
                out.rules.insert(rule.value("name", std::string()));
            }
            for (const auto& entry : out.raw.value("log", nlohmann::json::array())) {
                if (entry.value("tool", std::string()) == "netsh") ++out.netsh_runs;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << " in " << *text;
        }
        return out;
    }

    static std::map<std::string, std::string> all_profiles(const std::string& policy) {
        return {{"domain", policy}, {"private", policy}, {"public", policy}};
    }

    // Allow rules of the system programs present in this prefix and of this program.
    std::set<std::string> essential_rules() {
        std::set<std::string> names;
        const std::string system32 = system.get_env("SystemRoot").value_or("C:\\Windows") + "\\System32";
        for (const auto name : SAFE_ESSENTIALS) {
            const std::string path = system32 + "\\" + std::string(name);
            if (test::file_exists(path)) names.insert(program_rule_name(path, RuleAction::Allow));
        }
        names.insert(program_rule_name(system.own_exe_path(), RuleAction::Allow));
        return names;
    }

    test::TempFolder folder;
    const std::string state_file = folder.at("state.json");
    winsim::ScopedStatePath state_env{state_file};
    TestSystem system;
    Win32Registry registry;
    Win32DataProtector protector;
    Win32ProcessRunner runner;
    files::NativeFileSystem native;
    Win32ProcessTable processes;
    Win32FirewallPolicy policy;
    Win32ProtectedFiles protected_files{folder.at("VartoFirewall")};
    FirewallOptions options;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<FirewallManager> manager;
    std::string program;
};

TEST_F(FirewallNetshPath, ComPolicyIsDisabled) { EXPECT_FALSE(fm().wfp().is_available()); }

struct ModeExpectation {
    std::string mode;
    std::string policy;
};

class FirewallNetshModes : public FirewallNetshPath, public ::testing::WithParamInterface<ModeExpectation> {};

TEST_P(FirewallNetshModes, LeavesThePoliciesAndRulesOfTheMode) {
    const std::string mode = GetParam().mode;
    config->modify([&](ConfigMap& data) {
        data["strict_mode_rules"] = {{program, "block"}};
        data["windows_mode_rules"] = {{program, "block"}};
        data["preset_rules"] = {{program, "allow"}};
        data["user_mode_rules"] = {{program, "allow"}};
    });
    // Rules left by an earlier run are cleared from the registry file.
    ASSERT_TRUE(fm().apply_mode("strict", {}, {}, false));

    const int runs_before = state().netsh_runs;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fm().apply_mode(mode, {}, {}, false));
    fm().wait_for_workers();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const SimState after = state();
    std::cout << "[ INFO     ] switch strict -> " << mode << ": " << (after.netsh_runs - runs_before)
              << " netsh process(es), " << elapsed.count() << " ms\n";

    const std::string block = program_rule_name(program, RuleAction::Block);
    const std::string allow = program_rule_name(program, RuleAction::Allow);
    const std::set<std::string> services = {"PelmorFirewall_Win_DNS", "PelmorFirewall_Win_DHCP",
                                            "PelmorFirewall_Win_NTP"};
    std::set<std::string> expected;
    if (mode == "sandbox") {
        expected = {"PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In"};
    } else if (mode == "strict") {
        expected = {block, block + "_In"};
    } else if (mode == "windows") {
        expected = essential_rules();
        expected.insert(services.begin(), services.end());
        expected.insert({block, block + "_In"});
    } else if (mode == "user" || mode == "preset") {
        expected = essential_rules();
        expected.insert(services.begin(), services.end());
        expected.insert(allow);
    }
    EXPECT_EQ(after.policy, all_profiles(GetParam().policy));
    // Every rule exactly once: the clear removed what the first application made.
    EXPECT_EQ(after.rules, std::multiset<std::string>(expected.begin(), expected.end()));
    for (const auto& rule : after.raw["rules"]) {
        if (rule["name"] == block) {
            EXPECT_EQ(rule["dir"], "out");
            EXPECT_EQ(rule["action"], "block");
            EXPECT_EQ(rule["program"], program);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FirewallNetshModes,
                         ::testing::Values(ModeExpectation{"sandbox", "blockinbound,blockoutbound"},
                                           ModeExpectation{"strict", "blockinbound,allowoutbound"},
                                           ModeExpectation{"windows", "blockinbound,allowoutbound"},
                                           ModeExpectation{"user", "blockinbound,blockoutbound"},
                                           ModeExpectation{"preset", "blockinbound,blockoutbound"},
                                           ModeExpectation{"allow_all", "blockinbound,allowoutbound"}),
                         [](const auto& info) { return info.param.mode; });

TEST_F(FirewallNetshPath, BlockThenAllowTheSameProgram) {
    const std::string block = program_rule_name(program, RuleAction::Block);
    const std::string allow = program_rule_name(program, RuleAction::Allow);
    ASSERT_TRUE(fm().set_app_rule(program, false, "strict"));
    EXPECT_EQ(state().rules, (std::multiset<std::string>{block, block + "_In"}));
    ASSERT_TRUE(fm().set_app_rule(program, true, "strict"));
    EXPECT_EQ(state().rules, (std::multiset<std::string>{allow}));
    EXPECT_EQ(config->get("strict_mode_rules", ConfigMap::object())[program], "allow");
}

TEST_F(FirewallNetshPath, SecondApplicationWaitsForTheFirst) {
    ASSERT_TRUE(fm().apply_mode("sandbox"));
    ASSERT_TRUE(fm().apply_mode("strict"));
    fm().wait_for_workers();
    const SimState after = state();
    EXPECT_EQ(after.policy, all_profiles("blockinbound,allowoutbound"));
    EXPECT_TRUE(after.rules.empty());  // no strict decisions, and sandbox's kill switch is gone
    EXPECT_EQ(config->get_mode(), "strict");
    // Scripts in order: sandbox's clear and rules, then strict's clear and rules.
    std::vector<std::string> first_lines;
    for (const auto& entry : after.raw["log"]) {
        if (entry.contains("script") && !entry["script"].empty()) first_lines.push_back(entry["script"][0]["line"]);
    }
    ASSERT_EQ(first_lines.size(), 4u);
    EXPECT_EQ(first_lines[1], "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound");
    EXPECT_EQ(first_lines[3], "advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound");
}

TEST_F(FirewallNetshPath, AllowAllThenAModeKeepsThatModesRules) {
    config->modify([&](ConfigMap& data) { data["strict_mode_rules"] = {{program, "block"}}; });
    ASSERT_TRUE(fm().apply_mode("allow_all"));
    ASSERT_TRUE(fm().apply_mode("strict"));
    fm().wait_for_workers();
    const std::string block = program_rule_name(program, RuleAction::Block);
    EXPECT_EQ(state().rules, (std::multiset<std::string>{block, block + "_In"}));
    EXPECT_EQ(fm().active_created_rules(), std::set<std::string>{block});
}

// Rules of an earlier run that the registry no longer names go by the full sweep. The
// firewall names a rule netsh made with an identifier of its own, so a sweep that
// looked at that name alone left them all in place.
TEST_F(FirewallNetshPath, AllowAllSweepsRulesTheRegistryDoesNotKnow) {
    for (const char* name : {"PelmorFirewall_Block_Old_0badf00d", "PelmorFirewall_Block_Old_0badf00d_In", "Other Rule"}) {
        ASSERT_TRUE(fm().run_netsh(std::string("firewall add rule name=\"") + name +
                                   "\" dir=out action=block protocol=ANY profile=any"));
    }
    ASSERT_TRUE(fm().apply_mode("allow_all", {}, {}, false));
    fm().wait_for_workers();
    EXPECT_EQ(state().rules, std::multiset<std::string>{"Other Rule"});
}

TEST_F(FirewallNetshPath, HangingNetshIsEndedAtTheLimitAndLeavesNoScript) {
    system.system32 = folder.at("fake32");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(system.system32)));
    ASSERT_TRUE(::CopyFileW(win32::wide(test::helper_path("hang_forever.exe")).c_str(),
                            win32::wide(system.system32 + "\\netsh.exe").c_str(), FALSE));
    options.batch_time_limit = std::chrono::milliseconds(1500);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fm().run_netsh_batch({"firewall delete rule name=\"PelmorFirewall_Win_DNS\""}));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[ERROR] netsh batch: ", 0), 0u) << printed;
    EXPECT_EQ(files::list_dir(system.temp), std::vector<std::string>{});
    EXPECT_EQ(files::list_dir(folder.at("VartoFirewall\\Scripts")), std::vector<std::string>{});
}

// Between writing the script and netsh reading it, nobody may change what netsh will
// run: the stand-in netsh here tries, as another process, to open it for writing.
TEST_F(FirewallNetshPath, ScriptIsHeldAgainstWritersWhileNetshReadsIt) {
    system.system32 = folder.at("fake32");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(system.system32)));
    ASSERT_TRUE(::CopyFileW(win32::wide(test::helper_path("netsh_probe.exe")).c_str(),
                            win32::wide(system.system32 + "\\netsh.exe").c_str(), FALSE));
    EXPECT_TRUE(fm().run_netsh_batch({"firewall delete rule name=\"PelmorFirewall_Win_DNS\""}));

    const std::string report = files::read_all(system.system32 + "\\probe.txt").value_or("<no report>");
    EXPECT_EQ(report, "write=32\ndelete=32\n"  // ERROR_SHARING_VIOLATION
                      "advfirewall firewall delete rule name=\"PelmorFirewall_Win_DNS\"\n");
    EXPECT_EQ(files::list_dir(folder.at("VartoFirewall\\Scripts")), std::vector<std::string>{});
}

// A script would have lost the "ë" (C:\Apps\Zo\zoe.exe): a block rule that blocks nothing.
TEST_F(FirewallNetshPath, ProgramPathOutsideAsciiReachesTheFirewallUnchanged) {
    const std::string zoe = folder.at("Apps\\Zo\xC3\xAB\\zoe.exe");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(folder.at("Apps\\Zo\xC3\xAB"))));
    ASSERT_EQ(files::atomic_replace(zoe, zoe + ".tmp", "MZ"), std::nullopt);
    const std::string block = program_rule_name(zoe, RuleAction::Block);
    ASSERT_TRUE(fm().set_app_rule(zoe, false, "strict"));
    const SimState after = state();
    EXPECT_EQ(after.rules, (std::multiset<std::string>{block, block + "_In"}));
    for (const auto& rule : after.raw["rules"]) EXPECT_EQ(rule["program"], zoe) << rule.dump();

    (void)fm().delete_app_rule(zoe, "strict");
    EXPECT_TRUE(state().rules.empty());
}

// --- the parent side ---------------------------------------------------------------------------

TEST(FirewallUnderWine, NetshPathWithComDisabled) {
    if (std::getenv(CHILD_FLAG) != nullptr) GTEST_SKIP() << "already the child";
    // Wine reads WINEDLLOVERRIDES only from the Unix environment it was started with,
    // so the child is a copy of this program under its own name, with hnetcfg disabled
    // for that name in Wine's per-program settings.
    Win32SystemInfo system;
    const std::string self = system.own_exe_path();
    const std::string child_name = "win_tests_firewall_nocom.exe";
    const std::string child = self.substr(0, self.find_last_of('\\') + 1) + child_name;
    const std::wstring app_key = L"Software\\Wine\\AppDefaults\\" + win32::wide(child_name);
    ASSERT_TRUE(::CopyFileW(win32::wide(self).c_str(), win32::wide(child).c_str(), FALSE));
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (app_key + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t disabled[] = L"disabled";
    ::RegSetValueExW(key, L"hnetcfg", 0, REG_SZ, reinterpret_cast<const BYTE*>(disabled), sizeof disabled);
    ::RegCloseKey(key);

    Win32ProcessRunner runner;
    RunOptions options;
    options.output = OutputMode::Capture;
    options.time_limit = std::chrono::minutes(5);
    options.extra_env = {{CHILD_FLAG, "1"}};
    const RunResult result = runner.run(child, {"--gtest_filter=FirewallNetsh*:*/FirewallNetsh*"}, options);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, app_key.c_str());
    ::DeleteFileW(win32::wide(child).c_str());

    std::cout << result.output;
    ASSERT_TRUE(result.started) << result.error_text;
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_NE(result.output.find("[  PASSED  ]"), std::string::npos);
    EXPECT_EQ(result.output.find("[  SKIPPED ]"), std::string::npos);
    EXPECT_EQ(result.output.find("[  FAILED  ]"), std::string::npos);
}

}  // namespace
}  // namespace varto
