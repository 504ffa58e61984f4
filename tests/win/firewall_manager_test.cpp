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

#include <algorithm>
#include <chrono>
#include <cstddef>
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
#include "common/firewall_state.h"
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
    std::map<std::string, std::string> profile_state;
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
        // A machine whose netsh handles a failing script line one way or the other, with
        // every profile switched off: each mode must switch them on to take effect.
        write_state({{"script_errors", script_errors()},
                     {"profile_state", {{"domain", "off"}, {"private", "off"}, {"public", "off"}}}});
    }
    // What the stand-in netsh does after a failing script line: "continue" or "stop".
    virtual std::string script_errors() const { return "continue"; }

    void write_state(const nlohmann::json& fields) {
        nlohmann::json raw = nlohmann::json::parse(files::read_all(state_file).value_or("{}"), nullptr, false);
        if (!raw.is_object()) raw = nlohmann::json::object();
        raw.update(fields);
        ASSERT_EQ(files::atomic_replace(state_file, state_file + ".tmp", raw.dump()), std::nullopt);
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
            for (const char* profile : {"domain", "private", "public"}) {
                out.profile_state[profile] = winsim::profile_state(out.raw, profile);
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

// Every test below runs against both behaviours of netsh -f after a failing line.
class FirewallNetsh : public FirewallNetshPath, public ::testing::WithParamInterface<std::string> {
protected:
    std::string script_errors() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ScriptErrors, FirewallNetsh, ::testing::Values("continue", "stop"),
                         [](const auto& info) { return info.param; });

TEST_P(FirewallNetsh, ComPolicyIsDisabled) { EXPECT_FALSE(fm().wfp().is_available()); }

struct ModeExpectation {
    std::string mode;
    std::string policy;
};

class FirewallNetshModes : public FirewallNetshPath,
                           public ::testing::WithParamInterface<std::tuple<ModeExpectation, std::string>> {
protected:
    std::string script_errors() const override { return std::get<1>(GetParam()); }
    const ModeExpectation& expectation() const { return std::get<0>(GetParam()); }
};

TEST_P(FirewallNetshModes, LeavesThePoliciesAndRulesOfTheMode) {
    const std::string mode = expectation().mode;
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
    EXPECT_EQ(after.policy, all_profiles(expectation().policy));
    EXPECT_EQ(after.profile_state, all_profiles("on"));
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
                         ::testing::Combine(::testing::Values(ModeExpectation{"sandbox", "blockinbound,blockoutbound"},
                                                              ModeExpectation{"strict", "blockinbound,allowoutbound"},
                                                              ModeExpectation{"windows", "blockinbound,allowoutbound"},
                                                              ModeExpectation{"user", "blockinbound,blockoutbound"},
                                                              ModeExpectation{"preset", "blockinbound,blockoutbound"},
                                                              ModeExpectation{"allow_all", "blockinbound,allowoutbound"}),
                                            ::testing::Values("continue", "stop")),
                         [](const auto& info) {
                             return std::get<0>(info.param).mode + "_" + std::get<1>(info.param);
                         });

// A profile switched off ignores every rule: the kill switch must reach a program's
// traffic on whatever profile the network has.
TEST_P(FirewallNetsh, SandboxBlocksTrafficOnEveryProfile) {
    ASSERT_TRUE(fm().apply_mode("sandbox", {}, {}, false));
    const SimState after = state();
    for (const char* profile : {"domain", "private", "public"}) {
        EXPECT_EQ(winsim::outbound_verdict(after.raw, profile, program), "block") << profile;
    }
}

TEST_P(FirewallNetsh, BlockThenAllowTheSameProgram) {
    const std::string block = program_rule_name(program, RuleAction::Block);
    const std::string allow = program_rule_name(program, RuleAction::Allow);
    ASSERT_TRUE(fm().set_app_rule(program, false, "strict"));
    EXPECT_EQ(state().rules, (std::multiset<std::string>{block, block + "_In"}));
    ASSERT_TRUE(fm().set_app_rule(program, true, "strict"));
    EXPECT_EQ(state().rules, (std::multiset<std::string>{allow}));
    EXPECT_EQ(config->get("strict_mode_rules", ConfigMap::object())[program], "allow");
}

TEST_P(FirewallNetsh, SecondApplicationWaitsForTheFirst) {
    ASSERT_TRUE(fm().apply_mode("sandbox"));
    ASSERT_TRUE(fm().apply_mode("strict"));
    fm().wait_for_workers();
    const SimState after = state();
    EXPECT_EQ(after.policy, all_profiles("blockinbound,allowoutbound"));
    EXPECT_TRUE(after.rules.empty());  // no strict decisions, and sandbox's kill switch is gone
    EXPECT_EQ(config->get_mode(), "strict");
    // In order: sandbox's profiles and policy, its rules, the deletes of strict's clear
    // (one netsh each), then strict's profiles and policy; strict has no rules.
    std::vector<std::string> runs;
    for (const auto& entry : after.raw["log"]) {
        if (entry.value("tool", std::string()) != "netsh") continue;
        if (entry.contains("script")) {
            runs.push_back("script: " + entry["script"].back()["line"].get<std::string>());
        } else if (entry["args"].size() == 5 && entry["args"][2] == "delete") {
            runs.push_back("delete " + entry["args"][4].get<std::string>());
        }
    }
    // The last time each was sent (sandbox's own clear deletes the kill switch too).
    const auto at = [&](const std::string& run) {
        const auto last = std::find(runs.rbegin(), runs.rend(), run);
        return last == runs.rend() ? static_cast<std::ptrdiff_t>(runs.size()) : runs.rend() - last - 1;
    };
    const auto sandbox_policy = at("script: advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound");
    const auto sandbox_rules = at("script: advfirewall firewall add rule name=\"PelmorFirewall_Killswitch_In\" dir=in "
                                  "action=block protocol=ANY profile=any");
    const auto strict_clear = at("delete name=PelmorFirewall_Killswitch_Out");
    const auto strict_policy = at("script: advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound");
    EXPECT_LT(sandbox_policy, sandbox_rules);
    EXPECT_LT(sandbox_rules, strict_clear);
    EXPECT_LT(strict_clear, strict_policy);
    EXPECT_LT(strict_policy, static_cast<std::ptrdiff_t>(runs.size())) << "strict's policy was never sent";
}

// The registry forgets a rule only when the rule's own delete worked: with the firewall
// service stopped every delete fails, and the next clear must still know the rule.
TEST_P(FirewallNetsh, RuleWhoseDeleteFailedStaysRegistered) {
    ASSERT_TRUE(fm().set_app_rule(program, false, "strict"));
    const std::string block = program_rule_name(program, RuleAction::Block);
    write_state({{"services", {{"MpsSvc", "stopped"}}}});
    EXPECT_TRUE(fm().clear_pelmor_rules());
    EXPECT_EQ(fm().active_created_rules(), std::set<std::string>{block});

    write_state({{"services", {{"MpsSvc", "running"}}}});
    EXPECT_TRUE(fm().clear_pelmor_rules());
    EXPECT_TRUE(fm().active_created_rules().empty());
    EXPECT_TRUE(state().rules.empty());
}

// Without administrator rights the firewall takes nothing: the mode is reported as not
// applied, with the reason, and no rule name is registered for a later clear.
TEST_P(FirewallNetsh, WithoutAdministratorRightsTheModeSaysSoAndRegistersNothing) {
    config->modify([&](ConfigMap& data) { data["windows_mode_rules"] = {{program, "block"}}; });
    write_state({{"elevated", false}});
    std::vector<ModeApplication> outcomes;
    fm().set_mode_listener([&](const ModeApplication& outcome) { outcomes.push_back(outcome); });
    EXPECT_FALSE(fm().apply_mode("windows", {}, {}, false));
    EXPECT_EQ(outcomes, (std::vector<ModeApplication>{{"windows", false, std::string(MODE_POLICY_REFUSED_REASON)}}));
    EXPECT_FALSE(fm().set_app_rule(program, true, "windows"));
    EXPECT_TRUE(fm().active_created_rules().empty());
    EXPECT_EQ(files::read_all(system.data + "\\active_rules.json").value_or("[]"), "[]");
    const SimState after = state();
    EXPECT_TRUE(after.rules.empty());
    EXPECT_EQ(after.profile_state, all_profiles("off"));
}

// The single commands reach the firewall too: their name= values carry no quotes.
TEST_P(FirewallNetsh, EmergencyCleanupRemovesTheKillSwitch) {
    ASSERT_TRUE(fm().apply_mode("sandbox", {}, {}, false));
    fm().emergency_cleanup();
    const SimState after = state();
    EXPECT_TRUE(after.rules.empty());
    EXPECT_EQ(after.policy, all_profiles("blockinbound,allowoutbound"));
}

TEST_P(FirewallNetsh, AllowAllThenAModeKeepsThatModesRules) {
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
TEST_P(FirewallNetsh, AllowAllSweepsRulesTheRegistryDoesNotKnow) {
    for (const char* name : {"PelmorFirewall_Block_Old_0badf00d", "PelmorFirewall_Block_Old_0badf00d_In", "Other Rule"}) {
        ASSERT_TRUE(fm().run_netsh(std::string("firewall add rule name=\"") + name +
                                   "\" dir=out action=block protocol=ANY profile=any"));
    }
    ASSERT_TRUE(fm().apply_mode("allow_all", {}, {}, false));
    fm().wait_for_workers();
    EXPECT_EQ(state().rules, std::multiset<std::string>{"Other Rule"});
}

TEST_P(FirewallNetsh, HangingNetshIsEndedAtTheLimitAndLeavesNoScript) {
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
TEST_P(FirewallNetsh, ScriptIsHeldAgainstWritersWhileNetshReadsIt) {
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
TEST_P(FirewallNetsh, ProgramPathOutsideAsciiReachesTheFirewallUnchanged) {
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
    // Every clear deletes one rule per netsh, and every test runs for both behaviours
    // of netsh -f: a slow, shared machine needs the time.
    options.time_limit = std::chrono::minutes(25);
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
