// PowerShell stand-in: the rule sweeps, and refusal of the rest.
#include <windows.h>

#include "common/text.h"
#include "sim_machine.h"

namespace winsim_test {
namespace {

// The sweeps as the programs send them, and as they were sent before they looked at
// the display name too.
const std::string SWEEP =
    "Get-NetFirewallRule | Where-Object { $_.Name -like 'PelmorFirewall_*' -or $_.DisplayName -like "
    "'PelmorFirewall_*' } | Remove-NetFirewallRule";
const std::string WATCHDOG_SWEEP =
    "Get-NetFirewallRule | Where-Object { $_.Name -like 'VartoFirewall_*' -or $_.Name -like 'PelmorFirewall_*' -or "
    "$_.DisplayName -like 'VartoFirewall_*' -or $_.DisplayName -like 'PelmorFirewall_*' } | "
    "Remove-NetFirewallRule -ErrorAction SilentlyContinue";
const std::string NAME_ONLY_SWEEP =
    "Get-NetFirewallRule | Where-Object { $_.Name -like 'PelmorFirewall_*' } | Remove-NetFirewallRule";
const std::string NAME_ONLY_WATCHDOG_SWEEP =
    "Get-NetFirewallRule | Where-Object { $_.Name -like 'VartoFirewall_*' -or $_.Name -like 'PelmorFirewall_*' } | "
    "Remove-NetFirewallRule -ErrorAction SilentlyContinue";
// Display names (what netsh's name= gave), all made by the netsh stand-in.
const std::vector<std::string> ALL_NAMES = {"PelmorFirewall_Win_DNS", "pelmorfirewall_lower", "VartoFirewall_Killswitch_In",
                                            "Other_PelmorFirewall_X", "Pelmor", "Core Networking"};

std::vector<std::string> command(const std::string& text) { return {"-NoProfile", "-NonInteractive", "-Command", text}; }

struct SweepCase {
    const char* label;
    std::string text;
    std::vector<std::string> remaining;
};

class PowerShellSweep : public SimMachine, public ::testing::WithParamInterface<SweepCase> {
protected:
    // The rules as netsh makes them, in one script: each gets a generated Name.
    void add_rules_through_netsh() {
        std::string script;
        for (const auto& name : ALL_NAMES)
            script += "advfirewall firewall add rule name=\"" + name + "\" dir=out action=allow\n";
        write_file(dir_ + "\\rules.pfw", script);
        const auto result = run("netsh", {"-f", dir_ + "\\rules.pfw"});
        ASSERT_EQ(result.exit_code, 0) << result.out;
        ASSERT_EQ(rule_names(), ALL_NAMES);
    }
};

TEST_P(PowerShellSweep, RemovesOnlyRulesWhoseNameOrDisplayNameMatches) {
    add_rules_through_netsh();
    const auto result = run("powershell", command(GetParam().text));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(rule_names(), GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PowerShellSweep,
    ::testing::Values(
        // -like ignores letter case, and matches from the start of the name only.
        SweepCase{"MainProgram", SWEEP, {"VartoFirewall_Killswitch_In", "Other_PelmorFirewall_X", "Pelmor", "Core Networking"}},
        SweepCase{"Watchdog", WATCHDOG_SWEEP, {"Other_PelmorFirewall_X", "Pelmor", "Core Networking"}},
        // What the sweeps did before: the Name of a rule netsh made is its identifier,
        // so nothing matched and every rule stayed.
        SweepCase{"MainProgramByNameOnly", NAME_ONLY_SWEEP, ALL_NAMES},
        SweepCase{"WatchdogByNameOnly", NAME_ONLY_WATCHDOG_SWEEP, ALL_NAMES}),
    [](const auto& info) { return std::string(info.param.label); });

// A rule whose own Name carries the prefix (one not made by netsh) goes by that name.
TEST_F(SimMachine, PowerShellSweepMatchesARulesOwnName) {
    write_state({{"rules",
                  {{{"name", "Shown Name"}, {"id", "PelmorFirewall_ById"}, {"dir", "out"}, {"action", "allow"}},
                   {{"name", "Kept"}, {"id", "{00000000-0000-0000-0000-000000000001}"}, {"dir", "out"}, {"action", "allow"}}}}});
    const auto result = run("powershell", command(SWEEP));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(rule_names(), std::vector<std::string>{"Kept"});
}

TEST_F(SimMachine, PowerShellSweepWithNothingToRemoveSucceeds) {
    const auto result = run("powershell", command(SWEEP));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(rule_names().empty());
}

struct RefusedCase {
    const char* label;
    std::vector<std::string> args;
    std::string err;
};

class PowerShellRefusal : public SimMachine, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PowerShellRefusal, RefusesAndRemovesNothing) {
    Json rules = Json::array();
    for (const auto& name : ALL_NAMES) rules.push_back({{"name", name}, {"dir", "out"}, {"action", "allow"}});
    write_state({{"rules", rules}});
    const auto result = run("powershell", GetParam().args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(rule_names(), ALL_NAMES);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PowerShellRefusal,
    ::testing::Values(
        RefusedCase{"OtherCommand", command("Get-NetFirewallRule | Remove-NetFirewallRule"),
                    "powershell stand-in: command not simulated: Get-NetFirewallRule | Remove-NetFirewallRule\r\n"},
        RefusedCase{"PathInsideCommandText",
                    command("Get-AuthenticodeSignature -LiteralPath 'C:\\x.exe'"),
                    "powershell stand-in: command not simulated: Get-AuthenticodeSignature -LiteralPath 'C:\\x.exe'\r\n"},
        RefusedCase{"SweepOfOtherProperty",
                    command("Get-NetFirewallRule | Where-Object { $_.Group -like 'Pelmor*' } | Remove-NetFirewallRule"),
                    "powershell stand-in: command not simulated: Get-NetFirewallRule | Where-Object { $_.Group -like "
                    "'Pelmor*' } | Remove-NetFirewallRule\r\n"},
        RefusedCase{"SweepOfEveryRule",
                    command("Get-NetFirewallRule | Where-Object { $_.Name -like '*' } | Remove-NetFirewallRule"),
                    "powershell stand-in: command not simulated: Get-NetFirewallRule | Where-Object { $_.Name -like "
                    "'*' } | Remove-NetFirewallRule\r\n"},
        RefusedCase{"NoCommand", {"-NoProfile", "-File", "x.ps1"},
                    "powershell stand-in: expected [-NoProfile] [-NonInteractive] -Command <text>; got: -NoProfile "
                    "-File x.ps1\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace winsim_test
