// netsh stand-in: profile policies, rule adds and deletes, scripts, refusals.
#include <regex>
#include <set>

#include "common/firewall_state.h"
#include "sim_machine.h"

namespace winsim_test {
namespace {

const std::string OK = "Ok.\r\n\r\n";
const std::string NO_MATCH = "\r\nNo rules match the specified criteria.\r\n\r\n";
const std::string DEFAULT_POLICY = "blockinbound,allowoutbound";

std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

Json rule(const std::string& name, const std::string& dir, const std::string& action, const std::string& program,
          const std::string& protocol = "any", const std::string& remoteport = "any") {
    return Json{{"name", name},         {"dir", dir},         {"action", action},   {"program", program},
                {"protocol", protocol}, {"remoteport", remoteport}, {"enable", "yes"}, {"profile", "any"}};
}

// Windows names each rule netsh adds with a generated identifier of its own, unlike
// any other; the name netsh was given is the rule's display name. Checks that form and
// returns the rules without it, for comparison with fixed expectations.
Json rules_without_ids(Json rules) {
    std::set<std::string> seen;
    for (auto& rule : rules) {
        const std::string id = rule.value("id", std::string());
        EXPECT_TRUE(std::regex_match(id, std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})"))) << id;
        EXPECT_TRUE(seen.insert(id).second) << "identifier used twice: " << id;
        rule.erase("id");
    }
    return rules;
}

class Netsh : public SimMachine {
protected:
    void add(const std::string& name, const std::string& dir = "out") {
        const auto result = run("netsh", {"advfirewall", "firewall", "add", "rule", "name=" + name, "dir=" + dir,
                                          "action=block", "protocol=ANY", "profile=any"});
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    }
};

struct PolicyCase {
    const char* profile_word;
    const char* policy;
    Json expected;
};

class NetshPolicy : public Netsh, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(NetshPolicy, SetsOnlyTheNamedProfiles) {
    const auto& c = GetParam();
    const auto result = run("netsh", {"advfirewall", "set", c.profile_word, "firewallpolicy", c.policy});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, OK);
    EXPECT_EQ(state()["policy"], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, NetshPolicy,
    ::testing::Values(
        PolicyCase{"allprofiles", "blockinbound,blockoutbound",
                   {{"domain", "blockinbound,blockoutbound"}, {"private", "blockinbound,blockoutbound"},
                    {"public", "blockinbound,blockoutbound"}}},
        PolicyCase{"domainprofile", "allowinbound,blockoutbound",
                   {{"domain", "allowinbound,blockoutbound"}, {"private", DEFAULT_POLICY}, {"public", DEFAULT_POLICY}}},
        PolicyCase{"privateprofile", "blockinbound,blockoutbound",
                   {{"domain", DEFAULT_POLICY}, {"private", "blockinbound,blockoutbound"}, {"public", DEFAULT_POLICY}}},
        // Keywords are not case-sensitive in netsh; the state keeps them lower-cased.
        PolicyCase{"PublicProfile", "BlockInbound,BlockOutbound",
                   {{"domain", DEFAULT_POLICY}, {"private", DEFAULT_POLICY}, {"public", "blockinbound,blockoutbound"}}}));

TEST_F(Netsh, AddsTheRulesThisSystemSendsWithEveryField) {
    // Windows' argument splitting hands netsh name="A B" as the one word name=A B.
    const std::string program = "C:\\Users\\Zo\xC3\xAB\\My Apps\\Editor.exe";
    const std::string name = "PelmorFirewall_Block_Zo\xC3\xAB Editor_34251bc5";
    ASSERT_EQ(run("netsh", {"advfirewall", "firewall", "add", "rule", "name=" + name, "dir=out", "action=block",
                            "program=" + program, "enable=yes", "profile=any"})
                  .exit_code,
              0);
    ASSERT_EQ(run("netsh", words({"advfirewall", "firewall", "add", "rule", "name=PelmorFirewall_Win_DHCP", "dir=out",
                                  "action=allow", "protocol=UDP", "remoteport=67,68", "profile=any"}))
                  .exit_code,
              0);
    ASSERT_EQ(run("netsh", words({"advfirewall", "firewall", "add", "rule", "name=PelmorFirewall_Killswitch_In",
                                  "dir=in", "action=block", "protocol=ANY", "profile=any"}))
                  .exit_code,
              0);
    const Json expected = Json::array({rule(name, "out", "block", program),
                                       rule("PelmorFirewall_Win_DHCP", "out", "allow", "any", "udp", "67,68"),
                                       rule("PelmorFirewall_Killswitch_In", "in", "block", "any")});
    EXPECT_EQ(rules_without_ids(state()["rules"]), expected);
}

TEST_F(Netsh, DuplicateNamesAreSeparateRulesAndOneDeleteRemovesThemAll) {
    add("Twin", "out");
    add("Twin", "in");
    add("Other");
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"Twin", "Twin", "Other"}));
    (void)rules_without_ids(state()["rules"]);  // each twin has an identifier of its own

    const auto result = run("netsh", words({"advfirewall", "firewall", "delete", "rule", "name=Twin"}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "\r\nDeleted 2 rule(s).\r\nOk.\r\n\r\n");
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"Other"}));
}

TEST_F(Netsh, ArgumentStillHoldingAQuoteIsRefused) {
    // Windows' argument splitting takes the quotes out of name="X"; an argument that
    // still holds one was escaped into it, a form Microsoft does not document.
    add("PelmorFirewall_Killswitch_Out");
    const auto quoted = run("netsh", {"advfirewall", "firewall", "delete", "rule", "name=\"PelmorFirewall_Killswitch_Out\""});
    EXPECT_EQ(quoted.exit_code, 1);
    EXPECT_EQ(quoted.out, "netsh stand-in: the argument 'name=\"PelmorFirewall_Killswitch_Out\"' still holds a double "
                          "quote after the command line was split; pass name=VALUE as one plain argument\r\n");
    EXPECT_EQ(rule_names(), std::vector<std::string>{"PelmorFirewall_Killswitch_Out"});

    const auto plain = run("netsh", {"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_Out"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_TRUE(rule_names().empty());
}

// A profile switched off filters nothing: its policy and every rule are ignored until
// it is switched on again.
TEST_F(Netsh, ProfileSwitchedOffIgnoresItsPolicyAndRules) {
    const std::string program = "C:\\Tools\\Editor.exe";
    ASSERT_EQ(run("netsh", {"advfirewall", "firewall", "add", "rule", "name=Block_Editor", "dir=out", "action=block",
                            "program=" + program})
                  .exit_code,
              0);
    ASSERT_EQ(run("netsh", words({"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"}))
                  .exit_code,
              0);
    EXPECT_EQ(winsim::outbound_verdict(state(), "public", program), "block");
    EXPECT_EQ(winsim::outbound_verdict(state(), "public", "C:\\Other.exe"), "block");

    const auto off = run("netsh", words({"advfirewall", "set", "publicprofile", "state", "off"}));
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.out, OK);
    EXPECT_EQ(state()["profile_state"], (Json{{"public", "off"}}));
    EXPECT_EQ(winsim::outbound_verdict(state(), "public", program), "allow");
    EXPECT_EQ(winsim::outbound_verdict(state(), "private", program), "block");

    ASSERT_EQ(run("netsh", words({"advfirewall", "set", "allprofiles", "state", "ON"})).exit_code, 0);
    EXPECT_EQ(state()["profile_state"], (Json{{"domain", "on"}, {"private", "on"}, {"public", "on"}}));
    EXPECT_EQ(winsim::outbound_verdict(state(), "public", program), "block");
}

// Without administrator rights every command here is refused, singly and in a script.
TEST_F(Netsh, WithoutAdministratorRightsEveryChangeIsRefused) {
    write_state({{"elevated", false}});
    const std::string refused = "The requested operation requires elevation (Run as administrator).\r\n\r\n";
    for (const auto& args : {words({"advfirewall", "set", "allprofiles", "state", "on"}),
                             words({"advfirewall", "firewall", "add", "rule", "name=X", "dir=out", "action=block"}),
                             words({"advfirewall", "firewall", "delete", "rule", "name=X"})}) {
        const auto result = run("netsh", args);
        EXPECT_EQ(result.exit_code, 1) << args[1];
        EXPECT_EQ(result.out, refused) << args[1];
    }
    write_file(dir_ + "\\batch.pfw", "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound\n");
    const auto script = run("netsh", {"-f", dir_ + "\\batch.pfw"});
    EXPECT_EQ(script.exit_code, 1);
    EXPECT_EQ(script.out, refused);
    const Json after = state();
    EXPECT_TRUE(after["rules"].empty());
    EXPECT_EQ(after["policy"]["public"], DEFAULT_POLICY);
}

TEST_F(Netsh, DeleteOfNothingFailsAndLeavesTheOtherRulesIntact) {
    add("Keep_One");
    add("Keep_Two");
    // Names are compared exactly, letter case included.
    for (const char* name : {"name=Missing", "name=keep_one"}) {
        const auto result = run("netsh", {"advfirewall", "firewall", "delete", "rule", name});
        EXPECT_EQ(result.exit_code, 1) << name;
        EXPECT_EQ(result.out, NO_MATCH) << name;
    }
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"Keep_One", "Keep_Two"}));
}

struct RefusalCase {
    std::vector<std::string> args;
    std::string out;
};

class NetshRefusal : public Netsh, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NetshRefusal, FailsWithAMessageAndChangesNothing) {
    add("Existing");
    const auto result = run("netsh", GetParam().args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, GetParam().out);
    const Json after = state();
    EXPECT_EQ(after["rules"].size(), 1u);
    EXPECT_EQ(after["policy"]["public"], DEFAULT_POLICY);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NetshRefusal,
    ::testing::Values(
        RefusalCase{{"advfirewall", "show", "allprofiles"},
                    "The following command was not found: advfirewall show allprofiles.\r\n\r\n"},
        RefusalCase{{"advfirewall", "set", "allprofiles", "logging", "droppedconnections", "enable"},
                    "Only 'set <profile> firewallpolicy <inbound>,<outbound>' and 'set <profile> state <value>' are "
                    "simulated; got: advfirewall set allprofiles logging droppedconnections enable\r\n\r\n"},
        RefusalCase{{"advfirewall", "set", "allprofiles", "state", "maybe"},
                    "The value 'maybe' of state is not valid (on, off, notconfigured).\r\n\r\n"},
        RefusalCase{{"firewall", "add", "rule", "name=X"}, "The following command was not found: firewall add rule name=X.\r\n\r\n"},
        RefusalCase{{"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound"},
                    "The firewall policy 'blockinbound' is not valid: expected "
                    "<blockinbound|blockinboundalways|allowinbound|notconfigured>,"
                    "<allowoutbound|blockoutbound|notconfigured>.\r\n\r\n"},
        RefusalCase{{"advfirewall", "set", "currentprofile", "firewallpolicy", "blockinbound,allowoutbound"},
                    "Profile 'currentprofile' is not simulated (allprofiles, domainprofile, privateprofile, "
                    "publicprofile).\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "add", "rule", "name=X", "action=allow"},
                    "A required parameter is missing: dir=.\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "add", "rule", "name=X", "dir=out", "action=allow", "localport=80"},
                    "The parameter 'localport' of 'firewall add rule' is not simulated.\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "add", "rule", "name=X", "dir=out", "action=allow", "remoteport=53"},
                    "remoteport= needs protocol=tcp or protocol=udp.\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "add", "rule", "name=X", "dir=sideways", "action=allow"},
                    "The value 'sideways' of dir= is not valid (in, out).\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "add", "rule", "name=X", "dir=out", "action=allow", "dir=in"},
                    "The tag 'dir' was given more than once.\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "delete", "rule", "name=Existing", "dir=out"},
                    "The parameter 'dir' of 'firewall delete rule' is not simulated.\r\n\r\n"},
        RefusalCase{{"advfirewall", "firewall", "delete", "rule", "Existing"},
                    "Expected tag=value, found 'Existing'.\r\n\r\n"}));

class NetshScript : public Netsh {
protected:
    std::string script_path() const { return dir_ + "\\batch.pfw"; }
};

// netsh does not document what -f does after a failing line; the state chooses.
struct ScriptErrorsCase {
    const char* script_errors;
    std::size_t lines_run;
    std::vector<std::string> rules_after;
};

class NetshScriptErrors : public NetshScript, public ::testing::WithParamInterface<ScriptErrorsCase> {};

TEST_P(NetshScriptErrors, FailingLineExitsOneAndGoesOnOrStops) {
    write_state({{"script_errors", GetParam().script_errors}});
    add("PelmorFirewall_Win_NTP");
    write_file(script_path(),
               "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound\n"
               "advfirewall firewall delete rule name=\"PelmorFirewall_Killswitch\"\n"
               "advfirewall firewall delete rule name=\"PelmorFirewall_Win_NTP\"\r\n"
               "\n"
               "advfirewall firewall add rule name=\"PelmorFirewall_Allow_Editor_34251bc5\" dir=out action=allow "
               "program=\"C:\\Program Files\\Editor\\Editor.exe\" enable=yes profile=any\n");
    const auto result = run("netsh", {"-f", script_path()});
    EXPECT_EQ(result.exit_code, 1);
    const std::string all_out = OK + NO_MATCH + "\r\nDeleted 1 rule(s).\r\nOk.\r\n\r\n" + OK;
    EXPECT_EQ(result.out, GetParam().lines_run == 4 ? all_out : OK + NO_MATCH);

    const Json after = state();
    EXPECT_EQ(after["policy"]["private"], "blockinbound,blockoutbound");
    EXPECT_EQ(rule_names(), GetParam().rules_after);
    // The log keeps each line's outcome, since the script file is gone after the run.
    const Json& entry = after["log"].back();
    EXPECT_EQ(entry["exit"], 1);
    ASSERT_EQ(entry["script"].size(), GetParam().lines_run);
    EXPECT_EQ(entry["script"][1], (Json{{"line", "advfirewall firewall delete rule name=\"PelmorFirewall_Killswitch\""},
                                        {"exit", 1}}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NetshScriptErrors,
    ::testing::Values(ScriptErrorsCase{"continue", 4, {"PelmorFirewall_Allow_Editor_34251bc5"}},
                      ScriptErrorsCase{"stop", 2, {"PelmorFirewall_Win_NTP"}}),
    [](const auto& info) { return std::string(info.param.script_errors); });

TEST_F(NetshScript, AllLinesSucceedingExitsZero) {
    write_file(script_path(),
               "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound\n"
               "advfirewall firewall add rule name=\"PelmorFirewall_Killswitch_Out\" dir=out action=block "
               "protocol=ANY profile=any\n");
    const auto result = run("netsh", {"-f", script_path()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"PelmorFirewall_Killswitch_Out"}));
}

TEST_F(NetshScript, LineWithoutTheContextWordFailsLikeAtTheRoot) {
    write_file(script_path(), "firewall delete rule name=\"X\"\n");
    const auto result = run("netsh", {"-f", script_path()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "The following command was not found: firewall delete rule name=X.\r\n\r\n");
}

TEST_F(NetshScript, EveryCommandFailsWhileTheFirewallServiceIsStopped) {
    write_state({{"services", {{"MpsSvc", "stopped"}}}});
    const std::string refused =
        "An error occurred while attempting to contact the Windows Defender Firewall service. Make sure that the "
        "service is running and try your request again.\r\n\r\n";
    const auto single = run("netsh", {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"});
    EXPECT_EQ(single.exit_code, 1);
    EXPECT_EQ(single.out, refused);
    write_file(script_path(), "advfirewall firewall add rule name=\"PelmorFirewall_Killswitch_Out\" dir=out "
                              "action=block protocol=ANY profile=any\n");
    const auto script = run("netsh", {"-f", script_path()});
    EXPECT_EQ(script.exit_code, 1);
    EXPECT_EQ(script.out, refused);
    EXPECT_TRUE(rule_names().empty());
    EXPECT_EQ(state()["policy"]["public"], DEFAULT_POLICY);
}

// Only a command line carries a path outside ASCII whole; a narrow script loses it.
TEST_F(NetshScript, ScriptLosesEveryCharacterOutsideAsciiWhileTheCommandLineKeepsIt) {
    const std::string add = "advfirewall firewall add rule name=\"PelmorFirewall_Block_X\" dir=out action=block "
                            "program=\"C:\\Tools\\\xC3\x9Cnity\\x.exe\" enable=yes profile=any";
    write_file(script_path(), add + "\n");
    ASSERT_EQ(run("netsh", {"-f", script_path()}).exit_code, 0);
    EXPECT_EQ(state()["rules"][0]["program"], "C:\\Tools\\nity\\x.exe");
    ASSERT_EQ(run("netsh", {"advfirewall", "firewall", "add", "rule", "name=PelmorFirewall_Block_X", "dir=out",
                            "action=block", "program=C:\\Tools\\\xC3\x9Cnity\\x.exe", "enable=yes", "profile=any"})
                  .exit_code,
              0);
    EXPECT_EQ(state()["rules"][1]["program"], "C:\\Tools\\\xC3\x9Cnity\\x.exe");
}

TEST_F(NetshScript, MissingScriptFails) {
    const auto result = run("netsh", {"-f", dir_ + "\\absent.pfw"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "The system cannot find the file specified.\r\n\r\n");
}

}  // namespace
}  // namespace winsim_test
