// What each mode sends to netsh, what it leaves in the firewall and the registry,
// and how applications follow one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "firewall_test_support.h"

namespace varto::testing {
namespace {

// Applies modes to a simulated netsh and checks the scripts and single deletes sent, the rules and
// policy left behind, and the registry of created rules that later clears rely on. ModeTest fills
// the config with decisions that agree, conflict or point at a missing file, and the constants
// hold the lines these must produce. An application clears old rules, sends profiles and policy,
// then its rules, and in some modes cuts open connections after that. The last tests hold runs at
// gates to check how applications, allow_all's sweep and single decisions wait for one another.
const std::string EDITOR_PATH = "C:\\Tools\\Editor\\Editor.exe";  // 34251bc5
const std::string BROWSER = "C:\\Apps\\Browser.exe";         // 111e4e53
const std::string MISSING = "C:\\Apps\\Missing.exe";         // e428be3c, no such file
const std::string CHAT = "C:\\Apps\\Chat.exe";               // 54361834
const std::string NOTES = "C:\\Apps\\Notes.exe";             // 7bda1f0d
const std::string TOOL_PATH = "C:\\Apps\\Tool.exe";

// Inbound is blocked by default under both policies; only the outbound default separates them.
const std::string BLOCK_ALL = "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound";
const std::string ALLOW_OUT = "advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound";

std::vector<std::string> service_lines() {
    return {
        "advfirewall firewall add rule name=\"PelmorFirewall_Win_DNS\" dir=out action=allow protocol=UDP "
        "remoteport=53 profile=any",
        "advfirewall firewall add rule name=\"PelmorFirewall_Win_DHCP\" dir=out action=allow protocol=UDP "
        "remoteport=67,68 profile=any",
        "advfirewall firewall add rule name=\"PelmorFirewall_Win_NTP\" dir=out action=allow protocol=UDP "
        "remoteport=123 profile=any",
    };
}

std::string out_line(const std::string& name, const std::string& action, const std::string& path) {
    return "advfirewall firewall add rule name=\"" + name + "\" dir=out action=" + action + " program=\"" + path +
           "\" enable=yes profile=any";
}
std::string in_line(const std::string& name, const std::string& path) {
    // Adds _In itself, so callers pass the same name to out_line and in_line. The action is fixed,
    // as only block decisions have an inbound companion.
    return "advfirewall firewall add rule name=\"" + name + "_In\" dir=in action=block program=\"" + path +
           "\" enable=yes profile=any";
}

// svchost.exe and explorer.exe exist among the system programs, and the program itself.
std::vector<std::string> essential_lines() {
    return {
        out_line("PelmorFirewall_Allow_svchost_3201a28f", "allow", "C:\\Windows\\System32\\svchost.exe"),
        out_line("PelmorFirewall_Allow_explorer_125ddefb", "allow", "C:\\Windows\\System32\\explorer.exe"),
        out_line(OWN_EXE_RULE, "allow", OWN_EXE),
    };
}
const std::set<std::string> ESSENTIAL_RULES = {"PelmorFirewall_Allow_svchost_3201a28f",
                                               "PelmorFirewall_Allow_explorer_125ddefb", OWN_EXE_RULE};
const std::set<std::string> SERVICE_RULES = {"PelmorFirewall_Win_DNS", "PelmorFirewall_Win_DHCP",
                                             "PelmorFirewall_Win_NTP"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
std::set<std::string> join_sets(std::initializer_list<std::set<std::string>> parts) {
    std::set<std::string> out;
    for (const auto& part : parts) out.insert(part.begin(), part.end());
    return out;
}

class ModeTest : public FirewallTestBase {
protected:
    void SetUp() override {
        FirewallTestBase::SetUp();
        // MISSING is not added, so the decisions stored for it below meet a path without a file
        // and must give no rule.
        for (const auto& path : {EDITOR_PATH, BROWSER, CHAT, NOTES, TOOL_PATH, std::string("C:\\Windows\\System32\\svchost.exe"),
                                 std::string("C:\\Windows\\System32\\explorer.exe")}) {
            files_.add_file(path);
        }
        config_->modify([](ConfigMap& data) {
            data["strict_mode_rules"] = ConfigMap::object();
            data["strict_mode_rules"][EDITOR_PATH] = "block";
            data["strict_mode_rules"][BROWSER] = "allow";
            data["strict_mode_rules"][MISSING] = "allow";
            data["windows_mode_rules"] = ConfigMap::object();
            data["windows_mode_rules"][MISSING] = "block";
            data["windows_mode_rules"][EDITOR_PATH] = "block";
            // Spelled with a capital, unlike the other decisions; the windows case still expects
            // an allow rule from it.
            data["windows_mode_rules"][BROWSER] = "Allow";
            data["user_mode_rules"] = ConfigMap::object();
            data["user_mode_rules"][EDITOR_PATH] = "allow";
            data["user_mode_rules"][BROWSER] = "allow";
            data["user_mode_rules"][MISSING] = "allow";
            data["preset_rules"] = ConfigMap::object();
            data["preset_rules"][EDITOR_PATH] = "block";  // wins over the user allow and the checklist
            data["preset_rules"][CHAT] = "allow";
            data["user_mode_allowed_apps"] = ConfigMap::object();
            data["user_mode_allowed_apps"]["editor"] = {{"name", "Editor"}, {"path", EDITOR_PATH}, {"allowed", true}};
            // Not ticked, so Tool.exe gets no rule although its file exists. The entry with an
            // empty path further down is ticked and gives none either.
            data["user_mode_allowed_apps"]["tool"] = {{"name", "Tool"}, {"path", TOOL_PATH}, {"allowed", false}};
            data["user_mode_allowed_apps"]["notes"] = {{"name", "Notes"}, {"path", NOTES}, {"allowed", true}};
            data["user_mode_allowed_apps"]["empty"] = {{"name", "Empty"}, {"path", ""}, {"allowed", true}};
        });
        // Not yet known to the manager: link_monitor hands it over, so a test that skips that call
        // records no cut connections.
        severer_ = std::make_unique<RecordingSeverer>(net_, processes_, system_);
    }

    void link_monitor() { manager().set_traffic_monitor(severer_.get()); }

    std::unique_ptr<RecordingSeverer> severer_;
};

// One mode with what it must send and leave. The batch lists lines in sending order and must begin
// with the policy, because the test splits it there: the policy goes out in the same script as the
// profiles line, and the rest in a second script.
struct ModeCase {
    std::string mode;
    std::vector<std::string> batch;  // the mode's batch after the clearing batch
    std::string policy;
    std::set<std::string> rules;     // the firewall's rules afterwards
    // Holds fewer names than the rules where a mode makes service rules or _In companions, as
    // neither is registered. A clear gets the companion's name by adding _In to the registered
    // one.
    std::set<std::string> registry;  // the registry afterwards
};

// Namespace constants of one source file are initialised in the order they are written, so this
// has to stay below BLOCK_ALL, BROWSER, CHAT and NOTES; above them it would read strings not yet
// built. The three programs come from three places: Browser from the user's rules, Chat from the
// preset rules and Notes from the ticked checklist.
const std::vector<std::string> PRESET_BATCH = concat(
    {{BLOCK_ALL},
     service_lines(),
     essential_lines(),
     {out_line("PelmorFirewall_Allow_Browser_111e4e53", "allow", BROWSER),
      out_line("PelmorFirewall_Allow_Chat_54361834", "allow", CHAT),
      out_line("PelmorFirewall_Allow_Notes_7bda1f0d", "allow", NOTES)}});
const std::set<std::string> PRESET_PROGRAM_RULES = join_sets(
    {ESSENTIAL_RULES,
     {"PelmorFirewall_Allow_Browser_111e4e53", "PelmorFirewall_Allow_Chat_54361834",
      "PelmorFirewall_Allow_Notes_7bda1f0d"}});

// Each case runs against both behaviours of netsh -f after a failing line.
class ModeBatches : public ModeTest, public ::testing::WithParamInterface<std::tuple<ModeCase, bool>> {};

// The clear deletes one name per netsh; then one script switches every profile on (a
// profile that is off ignores policy and rules) and sets the policy, and one more
// holds the mode's rules.
TEST_P(ModeBatches, ClearThenProfilesOnThenTheModesOwnBatch) {
    const auto& c = std::get<0>(GetParam());
    sim_stops_at_failing_line(std::get<1>(GetParam()));
    // Starting with the profiles off makes the "on" checked later the work of this application.
    sim_profiles("off");
    EXPECT_TRUE(manager().apply_mode(c.mode, {}, {}, false));
    manager().wait_for_workers();
    EXPECT_EQ(config_->get_mode(), c.mode);
    const auto deletes = single_deletes();
    // Guards the begin() + 6 below. More than six deletes are accepted because allow_all goes on
    // to delete the kill switch.
    ASSERT_GE(deletes.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(deletes.begin(), deletes.begin() + 6), fixed_clear_names());
    // For strict the first script holds the profiles line and ALLOW_OUT, the second its three rule
    // lines. allow_all has a policy line only, so it must send no second script at all, not an
    // empty one.
    std::vector<std::vector<std::string>> expected{{PROFILES_ON_LINE, c.batch[0]}};
    if (c.batch.size() > 1) expected.emplace_back(c.batch.begin() + 1, c.batch.end());
    EXPECT_EQ(batches(), expected);
    EXPECT_EQ(sim().profiles, "on");
    EXPECT_EQ(sim().policy, c.policy);
    EXPECT_EQ(sim_rule_names(), c.rules);
    EXPECT_EQ(manager().active_created_rules(), c.registry);
    // After a crash, the next run's first clear knows only what the registry file says.
    manager_.reset();
    EXPECT_EQ(manager().active_created_rules(), c.registry);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeBatches,
    ::testing::Combine(::testing::Values(
        ModeCase{"sandbox",
                 {BLOCK_ALL,
                  "advfirewall firewall add rule name=\"PelmorFirewall_Killswitch_Out\" dir=out action=block "
                  "protocol=ANY profile=any",
                  "advfirewall firewall add rule name=\"PelmorFirewall_Killswitch_In\" dir=in action=block "
                  "protocol=ANY profile=any"},
                 "blockinbound,blockoutbound",
                 {"PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In"},
                 {"PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In"}},
        // A missing file makes no rule; a block decision has its inbound companion.
        ModeCase{"strict",
                 {ALLOW_OUT, out_line("PelmorFirewall_Block_Editor_34251bc5", "block", EDITOR_PATH),
                  in_line("PelmorFirewall_Block_Editor_34251bc5", EDITOR_PATH),
                  out_line("PelmorFirewall_Allow_Browser_111e4e53", "allow", BROWSER)},
                 "blockinbound,allowoutbound",
                 {"PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Block_Editor_34251bc5_In",
                  "PelmorFirewall_Allow_Browser_111e4e53"},
                 {"PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Allow_Browser_111e4e53"}},
        ModeCase{"windows",
                 concat({{ALLOW_OUT},
                         service_lines(),
                         essential_lines(),
                         {out_line("PelmorFirewall_Block_Editor_34251bc5", "block", EDITOR_PATH),
                          in_line("PelmorFirewall_Block_Editor_34251bc5", EDITOR_PATH),
                          out_line("PelmorFirewall_Allow_Browser_111e4e53", "allow", BROWSER)}}),
                 "blockinbound,allowoutbound",
                 join_sets({SERVICE_RULES, ESSENTIAL_RULES,
                            {"PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Block_Editor_34251bc5_In",
                             "PelmorFirewall_Allow_Browser_111e4e53"}}),
                 join_sets({ESSENTIAL_RULES,
                            {"PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Allow_Browser_111e4e53"}})},
        // Block wins over the user allow and the ticked checklist entry; only allow rules are made.
        ModeCase{"preset", PRESET_BATCH, "blockinbound,blockoutbound", join_sets({SERVICE_RULES, PRESET_PROGRAM_RULES}),
                 PRESET_PROGRAM_RULES},
        ModeCase{"user", PRESET_BATCH, "blockinbound,blockoutbound", join_sets({SERVICE_RULES, PRESET_PROGRAM_RULES}),
                 PRESET_PROGRAM_RULES},
        // The kill switch's deletes follow, one netsh each (see the next test).
        ModeCase{"allow_all",
                 {ALLOW_OUT},
                 "blockinbound,allowoutbound",
                 {},
                 {}}),
    ::testing::Bool()),
    [](const auto& info) {
        // Six modes by two script behaviours give twelve tests, and the names have to tell them
        // apart: sandbox with true becomes sandbox_ScriptStops.
        return std::get<0>(info.param).mode + (std::get<1>(info.param) ? "_ScriptStops" : "_ScriptGoesOn");
    });

TEST_F(ModeTest, EssentialsComeFromTheWindowsFolderTheSystemReportsNotFromTheEnvironment) {
    // A folder of the user's own named as SystemRoot, with programs of the essentials' names.
    system_.env["SystemRoot"] = "C:\\Users\\alice\\fake";
    system_.env["windir"] = "C:\\Users\\alice\\fake";
    files_.add_file("C:\\Users\\alice\\fake\\System32\\svchost.exe");
    files_.add_file("C:\\Users\\alice\\fake\\System32\\explorer.exe");
    ASSERT_TRUE(manager().apply_mode("windows", {}, {}, false));
    const auto sent = batches();
    // sent[0] is the profiles and policy, sent[1] the rules. Finding the right lines is not
    // enough, as rules for the fake folder could stand beside them, so the second loop also
    // refuses a line that names it.
    ASSERT_GE(sent.size(), 2u);
    for (const std::string& line : essential_lines())
        EXPECT_NE(std::find(sent[1].begin(), sent[1].end(), line), sent[1].end()) << line;
    for (const std::string& line : sent[1]) EXPECT_EQ(line.find("fake"), std::string::npos) << line;
}

TEST_F(ModeTest, UserAndPresetSendIdenticalBatchesAndSeverWithTheSameExemptions) {
    link_monitor();
    ASSERT_TRUE(manager().apply_mode("user", {}, {}, false));
    const auto user = batches();
    forget_runs();
    ASSERT_TRUE(manager().apply_mode("preset", {}, {}, false));
    const auto preset = batches();
    ASSERT_EQ(user.size(), 2u);
    // The second clear also deletes what the first application registered.
    EXPECT_EQ(user[1], preset[1]);
    // The paths are expected in lower case. Missing.exe is exempt although no rule was made for
    // it, so the exemption follows the decision and not the file; Editor.exe, blocked by the
    // preset, and the unticked Tool.exe are not spared.
    const std::set<std::string> exempt = {"c:\\apps\\browser.exe", "c:\\apps\\missing.exe", "c:\\apps\\chat.exe",
                                          "c:\\apps\\notes.exe"};
    EXPECT_EQ(severer_->calls(), (std::vector<std::set<std::string>>{exempt, exempt}));
}

TEST_F(ModeTest, SandboxSeversEverythingAndFlushesDns) {
    link_monitor();
    ASSERT_TRUE(manager().apply_mode("sandbox", {}, {}, false));
    // One call with an empty set of exemptions, so nothing is spared; an empty list of calls would
    // mean that nothing was cut at all.
    EXPECT_EQ(severer_->calls(), (std::vector<std::set<std::string>>{{}}));
    const auto all = runs();
    ASSERT_FALSE(all.empty());
    // Being the last run, the flush comes after the netsh runs of this application.
    EXPECT_EQ(all.back().exe, IPCONFIG);
    EXPECT_EQ(all.back().args, (std::vector<std::string>{"/flushdns"}));
    EXPECT_FALSE(runner_.options().back().time_limit.has_value());
}

// Open connections are cut once the mode's policy and rules are in place: cut before,
// a program could reconnect while the firewall still lets it.
TEST_F(ModeTest, SeveringFollowsTheModesBatch) {
    const struct {
        std::string mode;
        std::set<std::string> rules;
    } cases[] = {
        {"sandbox", {"PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In"}},
        {"user", join_sets({SERVICE_RULES, PRESET_PROGRAM_RULES})},
        {"preset", join_sets({SERVICE_RULES, PRESET_PROGRAM_RULES})},
    };
    std::vector<std::pair<std::string, std::set<std::string>>> seen;  // (policy, rules) at each severing
    // Records the simulated firewall at the moment of the cut, since its state after apply_mode
    // would look the same whichever of the two came first.
    severer_->on_sever_all = [&] { seen.emplace_back(sim().policy, sim_rule_names()); };
    link_monitor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        seen.clear();
        ASSERT_TRUE(manager().apply_mode(c.mode, {}, {}, false));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, "blockinbound,blockoutbound");
        EXPECT_EQ(seen[0].second, c.rules);
    }
}

TEST_F(ModeTest, StrictAndWindowsNeitherSeverNorFlush) {
    // The monitor is linked, so the empty list of calls comes from the modes and not from there
    // being nothing to call. A flush would show up as a run other than netsh.
    link_monitor();
    ASSERT_TRUE(manager().apply_mode("strict", {}, {}, false));
    ASSERT_TRUE(manager().apply_mode("windows", {}, {}, false));
    EXPECT_TRUE(severer_->calls().empty());
    for (const auto& run : runs()) EXPECT_EQ(run.exe, NETSH);
}

TEST_F(ModeTest, EachApplicationClearsWhatThePreviousOneRegistered) {
    ASSERT_TRUE(manager().apply_mode("strict", {}, {}, false));
    forget_runs();
    ASSERT_TRUE(manager().apply_mode("sandbox", {}, {}, false));
    auto expected = fixed_clear_names();
    // After the fixed names come the registered ones in sorted order, Allow before Block. The
    // companion is deleted for the allow rule too, although strict makes none for it: a delete
    // that finds nothing does not count as a failure, so each registered name gets both.
    for (const std::string name : {"PelmorFirewall_Allow_Browser_111e4e53", "PelmorFirewall_Block_Editor_34251bc5"}) {
        expected.push_back(name);
        expected.push_back(name + "_In");
    }
    EXPECT_EQ(single_deletes(), expected);
    EXPECT_EQ(sim_rule_names(),
              (std::set<std::string>{"PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In"}));
}

TEST_F(ModeTest, StoredPathThatCouldLeaveItsQuotesMakesNoRule) {
    // The quote inside the path would end the program argument early and turn the rest into
    // arguments of its own, dir=in among them. The file is present in the fake file system, so the
    // rule is left out because of the path itself and not for want of a file.
    const std::string evil = "C:\\Apps\\x.exe\" dir=in action=allow program=\"C:\\Apps\\y.exe";
    files_.add_file(evil);
    config_->modify([&](ConfigMap& data) { data["strict_mode_rules"] = {{evil, "allow"}}; });
    ASSERT_TRUE(manager().apply_mode("strict", {}, {}, false));
    EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{PROFILES_ON_LINE, ALLOW_OUT}}));
}

struct OutcomeCase {
    const char* what;
    // Gives the runner's answers for the case; null leaves them to the simulated firewall.
    std::function<RunResult(const std::string& exe, const std::vector<std::string>& args)> netsh;
    bool applied;
    std::string_view reason;
    bool modes_with_rules_only = false;  // allow_all sends no rules
};

// Whether a script holds `text`, for answers that depend on what netsh was sent.
bool script_holds(const std::vector<std::string>& args, const std::string& text) {
    // Only a call of the form -f and a path is a script; single deletes carry their command as
    // arguments and give false. The file is read while the runner is answering, when the script is
    // still on disk. One that cannot be opened reads as empty and gives false as well.
    if (args.size() != 2 || args[0] != "-f") return false;
    std::ifstream in(args[1], std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return script.find(text) != std::string::npos;
}

// The listener hears whether the firewall took each mode; the stored mode is the
// user's choice either way. Deletes that find nothing fail in every real clear and must
// not count; a mode's own commands failing must.
TEST_F(ModeTest, EachApplicationReportsWhetherTheFirewallFollowed) {
    // Started but never finished in time, which is a different result from a refusal by netsh, yet
    // the case expects the same reason for both.
    RunResult timed_out;
    timed_out.started = true;
    timed_out.timed_out = true;
    timed_out.error_text = "the time limit of 15000 ms was reached";
    const OutcomeCase cases[] = {
        {"every command taken", nullptr, true, ""},
        {"deletes of absent rules fail",
         [](const std::string&, const std::vector<std::string>& args) {
             // A single delete has five arguments with "delete" as the third, so this fails the
             // clear and allow_all's kill switch deletes but leaves the scripts alone.
             return FakeProcessRunner::exited(args.size() == 5 && args[2] == "delete" ? 1 : 0);
         },
         true, ""},
        {"the profiles and policy are refused",
         [](const std::string&, const std::vector<std::string>& args) {
             return FakeProcessRunner::exited(script_holds(args, "firewallpolicy") ? 1 : 0);
         },
         false, MODE_POLICY_REFUSED_REASON},
        {"the profiles and policy time out",
         [timed_out](const std::string&, const std::vector<std::string>& args) {
             return script_holds(args, "firewallpolicy") ? timed_out : FakeProcessRunner::exited(0);
         },
         false, MODE_POLICY_REFUSED_REASON},
        {"the mode's rules fail",
         [](const std::string&, const std::vector<std::string>& args) {
             // Fails the second script only, as the policy script before it holds no rule line.
             // The reason is then MODE_NETSH_FAILED_REASON and not that of a refused policy.
             return FakeProcessRunner::exited(script_holds(args, " add rule ") ? 1 : 0);
         },
         false, MODE_NETSH_FAILED_REASON, true},
        {"netsh cannot be started",
         [](const std::string& exe, const std::vector<std::string>&) {
             RunResult result;
             result.error_text = "The system cannot find the file specified.";
             // Every netsh run fails here, and the policy's reason is the one the listener must
             // get.
             return exe == NETSH ? result : FakeProcessRunner::exited(0);
         },
         false, MODE_POLICY_REFUSED_REASON},
    };
    std::vector<ModeApplication> heard;
    manager().set_mode_listener([&](const ModeApplication& outcome) { heard.push_back(outcome); });
    for (const OutcomeCase& c : cases) {
        for (const std::string mode : {"sandbox", "strict", "windows", "preset", "allow_all"}) {
            if (c.modes_with_rules_only && mode == "allow_all") continue;
            SCOPED_TRACE(std::string(c.what) + ", " + mode);
            answer = c.netsh;
            heard.clear();
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(manager().apply_mode(mode, {}, {}, false), c.applied);
            manager().wait_for_workers();
            ::testing::internal::GetCapturedStdout();
            // Comparing the whole vector asks for exactly one report per application. heard is
            // emptied before each one and read only after the workers are done, as allow_all may
            // still have its sweep running when apply_mode returns.
            EXPECT_EQ(heard, (std::vector<ModeApplication>{{mode, c.applied, std::string(c.reason)}}));
            EXPECT_EQ(config_->get_mode(), mode);
        }
    }
}

TEST_F(ModeTest, AsyncOutcomesArriveInTheOrderOfTheApplications) {
    // Fails the policy script of sandbox and preset, whose line has blockoutbound, and lets strict
    // and windows through, so the outcomes alternate and a swapped order would show.
    answer = [](const std::string&, const std::vector<std::string>& args) {
        return FakeProcessRunner::exited(script_holds(args, "blockoutbound") ? 1 : 0);
    };
    std::mutex mutex;
    std::vector<ModeApplication> heard;
    manager().set_mode_listener([&](const ModeApplication& outcome) {
        std::lock_guard lock(mutex);
        heard.push_back(outcome);
    });
    // The return value is true even for the two that fail later: without the last argument it
    // tells only that the work was handed on, and the listener gives the outcome.
    for (const char* mode : {"sandbox", "strict", "preset", "windows"}) ASSERT_TRUE(manager().apply_mode(mode));
    manager().wait_for_workers();
    const std::string failed(MODE_POLICY_REFUSED_REASON);
    EXPECT_EQ(heard, (std::vector<ModeApplication>{
                         {"sandbox", false, failed}, {"strict", true, ""}, {"preset", false, failed}, {"windows", true, ""}}));
}

TEST_F(ModeTest, AllowAllDeletesTheKillSwitchOneNetshEachAfterItsPolicy) {
    ASSERT_TRUE(manager().apply_mode("allow_all", {}, {}, false));
    manager().wait_for_workers();
    EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{{PROFILES_ON_LINE, ALLOW_OUT}}));
    const auto deletes = single_deletes();
    ASSERT_GE(deletes.size(), 8u);
    // The clear takes the first six places, so the kill switch deletes are expected at indexes 6
    // and 7.
    EXPECT_EQ(std::vector<std::string>(deletes.begin() + 6, deletes.begin() + 8),
              (std::vector<std::string>{"PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In"}));
}

TEST_F(ModeTest, NotElevatedStoresTheModeAndTouchesNothing) {
    system_.admin = false;
    std::vector<ModeApplication> heard;
    manager().set_mode_listener([&](const ModeApplication& outcome) { heard.push_back(outcome); });
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(manager().apply_mode("sandbox"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[WARN] Non-elevated: Mode 'sandbox' saved in config.\n");
    EXPECT_EQ(config_->get_mode(), "sandbox");
    EXPECT_TRUE(runs().empty());
    // heard is read without waiting for workers, so in this case the listener has to be told
    // before apply_mode returns.
    EXPECT_EQ(heard, (std::vector<ModeApplication>{{"sandbox", false, std::string(MODE_NOT_ELEVATED_REASON)}}));
}

TEST_F(ModeTest, UnknownModeIsNotStoredButStillClears) {
    // Returns true although no policy or rule was set, and the stored mode stays windows; only the
    // clear with its fixed names goes out.
    EXPECT_TRUE(manager().apply_mode("turbo", {}, {}, false));
    EXPECT_EQ(config_->get_mode(), "windows");
    EXPECT_TRUE(batches().empty());
    EXPECT_EQ(single_deletes(), fixed_clear_names());
}

TEST_F(ModeTest, AsyncApplicationReturnsAtOnceAndTheWorkerFinishes) {
    EXPECT_TRUE(manager().apply_mode("strict"));
    manager().wait_for_workers();
    EXPECT_EQ(batches().size(), 2u);
    // Strict leaves three rules in the firewall but two names in the registry, the inbound
    // companion being left out.
    EXPECT_EQ(manager().active_created_rules().size(), 2u);
}

TEST_F(ModeTest, AllowAllReturnsBeforeItsSweepEnds) {
    Gate sweep_gate;
    Signal sweep_started;
    answer = [&](const std::string& exe, const std::vector<std::string>&) {
        if (exe == POWERSHELL) {
            sweep_started.set();
            sweep_gate.wait_open();
        }
        return FakeProcessRunner::exited(0);
    };
    ASSERT_TRUE(manager().apply_mode("strict", {}, {}, false));
    // The gate is still closed here, so an apply_mode that waited for the sweep could not return.
    // The registry must already be empty at this point, before the sweep has ended.
    EXPECT_TRUE(manager().apply_mode("allow_all", {}, {}, false));
    EXPECT_TRUE(manager().active_created_rules().empty());
    EXPECT_TRUE(sweep_started.wait());
    sweep_gate.open();
    manager().wait_for_workers();
    EXPECT_EQ(runs().back().exe, POWERSHELL);
}

// Pins the overlap: the sweep of allow_all used to run on while the next mode created
// its rules, deleting them and emptying the registry behind it.
TEST_F(ModeTest, ModeAppliedRightAfterAllowAllKeepsItsRules) {
    Gate sweep_gate;
    Signal next_mode_waits;
    Signal next_mode_sent_rules;
    int scripts = 0;
    std::mutex scripts_mutex;
    options.on_sweep_wait = [&] { next_mode_waits.set(); };
    answer = [&](const std::string& exe, const std::vector<std::string>& args) {
        if (exe == NETSH && args.size() == 2 && args[0] == "-f") {
            std::lock_guard lock(scripts_mutex);
            // Scripts: allow-all's policy, then the next mode's policy and rules.
            if (++scripts == 3) next_mode_sent_rules.set();
        }
        // Holds the sweep while netsh keeps being answered, which gives the next mode the chance
        // to send its rules too early.
        if (exe == POWERSHELL) sweep_gate.wait_open();
        return FakeProcessRunner::exited(0);
    };
    // The sweep is held until the next mode either waits for it or has sent its rules.
    std::thread release_on_wait([&] {
        (void)next_mode_waits.wait();
        sweep_gate.open();
    });
    std::thread release_on_rules([&] {
        (void)next_mode_sent_rules.wait();
        sweep_gate.open();
    });
    ASSERT_TRUE(manager().apply_mode("allow_all"));
    ASSERT_TRUE(manager().apply_mode("windows"));
    manager().wait_for_workers();
    // The run itself may have set only one of the two signals. Setting both here lets the other
    // helper thread end too, so that its join does not depend on a signal nobody sends.
    next_mode_waits.set();
    next_mode_sent_rules.set();
    release_on_wait.join();
    release_on_rules.join();

    const auto rules = sim().rules;
    EXPECT_EQ(std::set<std::string>(rules.begin(), rules.end()),
              join_sets({SERVICE_RULES, ESSENTIAL_RULES,
                         {"PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Block_Editor_34251bc5_In",
                          "PelmorFirewall_Allow_Browser_111e4e53"}}));
    EXPECT_EQ(manager().active_created_rules(),
              join_sets({ESSENTIAL_RULES,
                         {"PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Allow_Browser_111e4e53"}}));
}

// A user's decision made while allow-all's sweep still runs: the rule used to be made
// at once and deleted by the sweep a moment later.
TEST_F(ModeTest, ProgramRuleMadeDuringAllowAllsSweepOutlivesIt) {
    Gate sweep_gate;
    Signal sweep_running;
    Signal rule_waits;
    Signal rule_sent;
    // Written on the thread that runs the sweep and read on whichever thread runs netsh, hence
    // atomic.
    std::atomic<bool> swept{false};
    options.on_sweep_wait = [&] { rule_waits.set(); };
    answer = [&](const std::string& exe, const std::vector<std::string>& args) {
        if (exe == POWERSHELL) {
            swept = true;
            sweep_running.set();
            sweep_gate.wait_open();
        }
        // Allow-all's own policy script went before its sweep; only a later one is the rule.
        if (swept && exe == NETSH && args.size() == 2 && args[0] == "-f") rule_sent.set();
        return FakeProcessRunner::exited(0);
    };
    ASSERT_TRUE(manager().apply_mode("allow_all"));
    ASSERT_TRUE(sweep_running.wait());
    bool made = false;
    // The decision needs a thread of its own: set_app_rule may wait for the sweep, and the sweep
    // waits for a gate that only the helper threads below open.
    std::thread decision([&] { made = manager().set_app_rule(BROWSER, true, "windows"); });
    // Held until the decision either waits for the sweep or has sent its rule.
    std::thread release_on_wait([&] {
        (void)rule_waits.wait();
        sweep_gate.open();
    });
    std::thread release_on_rule([&] {
        (void)rule_sent.wait();
        sweep_gate.open();
    });
    // After the join the decision's thread is gone, so made can be read below without a lock.
    decision.join();
    manager().wait_for_workers();
    rule_waits.set();
    rule_sent.set();
    release_on_wait.join();
    release_on_rule.join();

    EXPECT_TRUE(made);
    const auto rules = sim().rules;
    EXPECT_NE(std::find(rules.begin(), rules.end(), "PelmorFirewall_Allow_Browser_111e4e53"), rules.end());
}

TEST_F(ModeTest, SecondApplicationWaitsForTheFirstAndBatchesNeverInterleave) {
    Gate first_batch_gate;
    Signal first_batch_running;
    Signal second_script_while_holding;
    int scripts = 0;
    bool holding = false;
    bool overlapped = false;
    std::mutex scripts_mutex;
    answer = [&](const std::string& exe, const std::vector<std::string>& args) {
        if (exe == NETSH && args.size() == 2 && args[0] == "-f") {
            bool hold = false;
            {
                // The lock covers the bookkeeping only and is released before the wait at the
                // gate. Held through that wait, it would itself keep a second script out and hide
                // the overlap this test looks for.
                std::lock_guard lock(scripts_mutex);
                overlapped = overlapped || holding;
                if (holding) second_script_while_holding.set();
                hold = ++scripts == 2;  // the first application's rules
                holding = holding || hold;
            }
            if (hold) {
                first_batch_running.set();
                first_batch_gate.wait_open();
                std::lock_guard lock(scripts_mutex);
                holding = false;
            }
        }
        return FakeProcessRunner::exited(0);
    };
    ASSERT_TRUE(manager().apply_mode("sandbox"));
    // From here sandbox is known to be stopped inside its rule script, so strict is handed on
    // while the first application is surely unfinished.
    ASSERT_TRUE(first_batch_running.wait());
    ASSERT_TRUE(manager().apply_mode("strict"));
    // Give an overlapping worker the chance to show itself; with the mode lock the
    // wait simply runs out.
    (void)second_script_while_holding.wait(std::chrono::milliseconds(300));
    first_batch_gate.open();
    manager().wait_for_workers();
    EXPECT_FALSE(overlapped);
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 4u);  // sandbox's policy and rules, then strict's
    // Index 1, because index 0 of a policy script is the profiles line.
    EXPECT_EQ(sent[0][1], BLOCK_ALL);
    // strict's own clear removes sandbox's two kill-switch rules and their companions.
    EXPECT_EQ(single_deletes().size(), 2 * fixed_clear_names().size() + 4);
    EXPECT_EQ(sent[2][1], ALLOW_OUT);
    EXPECT_EQ(config_->get_mode(), "strict");
}

}  // namespace
}  // namespace varto::testing
