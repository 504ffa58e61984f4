// The netsh runners, the rule registry file and clearing.
#include <gtest/gtest.h>

#include "unit/firewall/firewall_test_support.h"

namespace varto::testing {
namespace {

using Args = std::vector<std::string>;

// Only the error text is set; the other fields keep their RunResult defaults, whereas timed_out
// has to set started itself.
RunResult not_started(std::string error) {
    RunResult result;
    result.error_text = std::move(error);
    return result;
}

// The fixture's handler applies an answered run to the simulated firewall only when it started and
// did not time out, so a run answered with this result leaves the simulated rules and policy as
// they were.
RunResult timed_out(std::string error) {
    RunResult result;
    result.started = true;
    result.timed_out = true;
    result.error_text = std::move(error);
    return result;
}

// Creates the parent folder first, because SetUp itself makes only the Temp folder under the root.
// Binary mode keeps the byte count exact, which the 1 MiB limit test relies on, and an earlier
// file is replaced rather than appended to.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected JSON text
// fails instead of throwing.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NetshRunner : public FirewallTestBase {};

struct SplitCase {
    std::string args;
    std::vector<std::string> words;
};

class NetshWords : public FirewallTestBase, public ::testing::WithParamInterface<SplitCase> {};

// A single command's name="A B" reaches netsh as the one plain word name=A B, quoted
// whole by the process runner: never a quote inside an argument.
TEST_P(NetshWords, BlanksSplitExceptInsideQuotesAndTheQuotesGo) {
    // Without a fixed answer the simulated firewall would decide the exit code, and a delete of a
    // rule it does not hold gives 1. Exit code 0 leaves the splitting of the words as the thing
    // under test.
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(0); };
    EXPECT_TRUE(manager().run_netsh(GetParam().args));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].exe, NETSH);
    // The process runner receives separate words, so the comparison is made word by word,
    // including the leading advfirewall that run_netsh puts in front of the given text.
    EXPECT_EQ(runs()[0].args, GetParam().words);
}

// The third case has leading, doubled and trailing blanks outside the quotes, which yield no empty
// words, while the two blanks between B and C survive inside them. In the fourth, an empty quoted
// value still leaves the word name= in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetshWords,
    ::testing::Values(
        SplitCase{"firewall delete rule name=\"PelmorFirewall_Killswitch_Out\"",
                  {"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_Out"}},
        SplitCase{"set allprofiles firewallpolicy blockinbound,allowoutbound",
                  {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"}},
        SplitCase{"  firewall delete rule  name=\"A B  C\" ",
                  {"advfirewall", "firewall", "delete", "rule", "name=A B  C"}},
        SplitCase{"firewall add rule name=\"\" dir=out", {"advfirewall", "firewall", "add", "rule", "name=", "dir=out"}}));

TEST_F(NetshRunner, SingleCommandResultIsTheExitCodeAndAFailedStartIsReported) {
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(1); };
    EXPECT_FALSE(manager().run_netsh("set allprofiles firewallpolicy blockinbound,allowoutbound"));
    // A single command runs with no time limit, unlike the parts of a batch, which each get 15000
    // ms.
    EXPECT_FALSE(runner_.options()[0].time_limit.has_value());

    // The handler looks up answer at each run, so replacing it here affects the next command
    // although the manager has already been built.
    answer = [](const std::string&, const std::vector<std::string>&) { return not_started("file not found"); };
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(manager().run_netsh("set allprofiles firewallpolicy blockinbound,allowoutbound"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ERROR] netsh: file not found\n");
}

// With nothing to run the result is true, as no command failed. A tab counts as blank just like
// spaces do, so the second batch has three entries and still starts no process.
TEST_F(NetshRunner, EmptyOrBlankBatchStartsNothing) {
    EXPECT_TRUE(manager().run_netsh_batch({}));
    EXPECT_TRUE(manager().run_netsh_batch({"", "   ", "\t"}));
    EXPECT_TRUE(runs().empty());
}

TEST_F(NetshRunner, BatchScriptHasOneLinePerCommandHeldInTheProtectedFolderAndDeletedAfterwards) {
    // No answer is set here, so the exit code comes from the simulated firewall. The rule must
    // exist beforehand, or its delete would make the script exit 1 and the batch return false.
    sim_add("PelmorFirewall_Win_NTP");
    // The four entries cover the clean-up of a line: the first lacks advfirewall and gets it, the
    // blank second is dropped, the third already has it and is not prefixed twice, and the last
    // loses its leading tab and trailing blanks. Three script lines remain.
    EXPECT_TRUE(manager().run_netsh_batch({
        "firewall delete rule name=\"PelmorFirewall_Win_NTP\"",
        "  ",
        "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound",
        "\tfirewall add rule name=\"PelmorFirewall_Allow_app_c7dc3bd8\" dir=out action=allow "
        "program=\"C:\\Users\\Zoe\\app.exe\" enable=yes profile=any  ",
    }));
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].exe, NETSH);
    ASSERT_EQ(all[0].args.size(), 2u);
    EXPECT_EQ(all[0].args[0], "-f");
    const std::filesystem::path script = all[0].args[1];
    // The script must lie in the folder below ProgramData that the protected files provide, not in
    // the temporary folder.
    EXPECT_EQ(script.parent_path(), script_folder());
    EXPECT_EQ(script.extension(), ".pfw");
    // Both flags were recorded by the fixture while netsh was running. They cannot be checked on
    // the disk now, because the script is deleted before run_netsh_batch returns.
    EXPECT_TRUE(all[0].script_existed);
    EXPECT_TRUE(all[0].script_held);
    EXPECT_EQ(all[0].script,
              "advfirewall firewall delete rule name=\"PelmorFirewall_Win_NTP\"\n"
              "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound\n"
              "advfirewall firewall add rule name=\"PelmorFirewall_Allow_app_c7dc3bd8\" dir=out action=allow "
              "program=\"C:\\Users\\Zoe\\app.exe\" enable=yes profile=any\n");
    EXPECT_EQ(runner_.options()[0].time_limit, std::chrono::milliseconds(15000));
    // Looks in the temporary folder as well as the script folder, so a script written to the wrong
    // place would show up too. The next check makes sure that the hold on the file was released as
    // well.
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(protected_.held().empty());
}

// A script would reach netsh in a narrow code page: C:\Users\Zoë\app.exe became
// C:\Users\Zo\app.exe, a rule for another program. Such a line runs alone, on a
// Unicode command line, and the order of the commands is kept.
TEST_F(NetshRunner, LineWithANonAsciiCharacterRunsAloneBetweenScripts) {
    const std::string zoe_add = "firewall add rule name=\"PelmorFirewall_Block_app_1a2b3c4d\" dir=out action=block "
                                "program=\"C:\\Users\\Zo\xC3\xAB\\app.exe\" enable=yes profile=any";
    // A hex escape takes in as many hex digits as follow it. The n after \x9C ends it here, but a
    // letter from a to f or a digit in that place would be absorbed and would need a split string
    // literal.
    const std::string unity_delete = "advfirewall firewall delete rule name=\"PelmorFirewall_Block_\xC3\x9Cnity_5e6f7a8b\"";
    sim_add("PelmorFirewall_Block_\xC3\x9Cnity_5e6f7a8b");
    sim_add("PelmorFirewall_Win_NTP");
    EXPECT_TRUE(manager().run_netsh_batch({
        "set allprofiles firewallpolicy blockinbound,blockoutbound",
        zoe_add,
        unity_delete,
        "firewall delete rule name=\"PelmorFirewall_Win_NTP\"",
    }));
    const auto all = runs();
    // Two neighbouring non-ASCII lines are not joined: the runs are a script, a single add, a
    // single delete and a second script. The ASCII commands at both ends cannot share one script
    // without changing the order.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].script, "advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound\n");
    EXPECT_EQ(all[1].args, (Args{"advfirewall", "firewall", "add", "rule", "name=PelmorFirewall_Block_app_1a2b3c4d",
                                 "dir=out", "action=block", "program=C:\\Users\\Zo\xC3\xAB\\app.exe",
                                 "enable=yes", "profile=any"}));
    EXPECT_EQ(all[2].args, (Args{"advfirewall", "firewall", "delete", "rule",
                                 "name=PelmorFirewall_Block_\xC3\x9Cnity_5e6f7a8b"}));
    EXPECT_EQ(all[3].script, "advfirewall firewall delete rule name=\"PelmorFirewall_Win_NTP\"\n");
    // The single lines of a batch carry the batch's time limit too, although the same command
    // given to run_netsh would have none.
    for (const auto& options : runner_.options()) EXPECT_EQ(options.time_limit, std::chrono::milliseconds(15000));
    // The simulated firewall holds the rule under its real path.
    EXPECT_EQ(sim().rules.count("PelmorFirewall_Block_app_1a2b3c4d"), 1u);
}

// The label becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct MixedBatchFailure {
    std::string label;
    int failing_run;  // index of the run that does not succeed
    RunResult result;
};

class NetshMixedBatchOutcome : public FirewallTestBase, public ::testing::WithParamInterface<MixedBatchFailure> {};

// Any part of a batch that fails makes the whole batch fail, and the parts after it still run.
TEST_P(NetshMixedBatchOutcome, OnePartFailingFailsTheBatch) {
    // Counts the runs from 0, so exactly one gets the failing result. With failing_run 1 the
    // answers are exit 0, then the parameter's result, then exit 0.
    int run_index = 0;
    answer = [&](const std::string&, const std::vector<std::string>&) {
        return run_index++ == GetParam().failing_run ? GetParam().result : FakeProcessRunner::exited(0);
    };
    ::testing::internal::CaptureStdout();
    // The non-ASCII rule name in the middle splits the batch into script, single line and script,
    // which is what the indexes 0, 1 and 2 in the cases refer to.
    EXPECT_FALSE(manager().run_netsh_batch({"set allprofiles firewallpolicy blockinbound,blockoutbound",
                                            "firewall delete rule name=\"PelmorFirewall_Allow_Zo\xC3\xAB_1a2b3c4d\"",
                                            "firewall delete rule name=\"PelmorFirewall_Win_NTP\""}));
    (void)::testing::internal::GetCapturedStdout();
    // Three runs are expected even when the first one fails, which shows that a failure is
    // remembered but does not end the batch.
    EXPECT_EQ(runs().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetshMixedBatchOutcome,
                         ::testing::Values(MixedBatchFailure{"FirstScript", 0, FakeProcessRunner::exited(1)},
                                           MixedBatchFailure{"SingleLine", 1, FakeProcessRunner::exited(1)},
                                           MixedBatchFailure{"SingleLineTimedOut", 1, timed_out("timed out")},
                                           MixedBatchFailure{"LastScript", 2, FakeProcessRunner::exited(1)}),
                         [](const auto& info) { return info.param.label; });

// Both batches have the same text, so the differing paths cannot come from the content. A name
// reused between batches would let one batch overwrite or delete the script of another.
TEST_F(NetshRunner, EachBatchGetsItsOwnScriptFile) {
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(0); };
    EXPECT_TRUE(manager().run_netsh_batch({"firewall delete rule name=\"PelmorFirewall_Win_DNS\""}));
    EXPECT_TRUE(manager().run_netsh_batch({"firewall delete rule name=\"PelmorFirewall_Win_DNS\""}));
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_NE(runs()[0].args[1], runs()[1].args[1]);
}

// The output is the exact text expected on standard output, so an empty string states that nothing
// may be printed.
struct BatchFailure {
    std::string label;
    RunResult result;
    bool expect_ok;
    std::string output;
};

class NetshBatchOutcome : public FirewallTestBase, public ::testing::WithParamInterface<BatchFailure> {};

TEST_P(NetshBatchOutcome, ResultMessageAndNoScriptLeftBehind) {
    const RunResult result = GetParam().result;
    answer = [result](const std::string&, const std::vector<std::string>&) { return result; };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(manager().run_netsh_batch({"set allprofiles firewallpolicy blockinbound,allowoutbound"}),
              GetParam().expect_ok);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().output);
    ASSERT_EQ(runs().size(), 1u);
    // Holds for the NotStarted case too: the script is written before the start is tried, and the
    // fixture reads it before it gives its answer. The check below therefore covers deletion on
    // the failing paths as well.
    EXPECT_TRUE(runs()[0].script_existed);
    EXPECT_TRUE(temp_entries().empty());
}

// A result with an error text is printed behind the prefix "[ERROR] netsh batch: ", while a plain
// non-zero exit code fails silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetshBatchOutcome,
    ::testing::Values(BatchFailure{"Success", FakeProcessRunner::exited(0), true, ""},
                      // A failing line makes netsh exit 1: false, but no message.
                      BatchFailure{"ExitCodeOne", FakeProcessRunner::exited(1), false, ""},
                      BatchFailure{"TimeLimit", timed_out("the time limit of 15000 ms was reached"), false,
                                   "[ERROR] netsh batch: the time limit of 15000 ms was reached\n"},
                      BatchFailure{"NotStarted", not_started("The system cannot find the file specified."), false,
                                   "[ERROR] netsh batch: The system cannot find the file specified.\n"}),
    [](const auto& info) { return info.param.label; });

TEST_F(NetshRunner, NoProtectedFolderOrAFileInTheWayIsAFailureWithoutStartingNetsh) {
    // Makes the fake refuse to provide the script folder. Its text must come through in the
    // message, and the batch must end there instead of falling back to another folder.
    protected_.folder_error = "C:\\ProgramData\\VartoFirewall is a link";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(manager().run_netsh_batch({"set allprofiles firewallpolicy blockinbound,allowoutbound"}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] netsh batch: no folder for the script file: C:\\ProgramData\\VartoFirewall is a link\n");
    EXPECT_TRUE(runs().empty());
}

TEST_F(NetshRunner, CommandWithALineBreakNeverReachesAScript) {
    // Pins injection: a line feed inside one command would add a second netsh command.
    ::testing::internal::CaptureStdout();
    // The second command is well formed, yet it does not run either: one entry with a line break
    // refuses the whole batch before a process starts or a script is left behind.
    EXPECT_FALSE(manager().run_netsh_batch(
        {"firewall delete rule name=\"x\"\nadvfirewall set allprofiles state off", "firewall delete rule name=\"y\""}));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(NetshRunner, EmergencyCleanupRestoresPolicyAndDropsTheKillSwitch) {
    // Every run reports failure, so the three runs below show that no step is skipped because the
    // one before it failed. The policy is restored first, then the two kill switch rules are
    // deleted, each in a process of its own.
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(1); };
    system_.admin = false;  // not consulted
    manager().emergency_cleanup();
    const auto all = runs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].args, (Args{"advfirewall", "set", "allprofiles", "firewallpolicy",
                                         "blockinbound,allowoutbound"}));
    EXPECT_EQ(all[1].args, (Args{"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_Out"}));
    EXPECT_EQ(all[2].args, (Args{"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_In"}));
}

// --- registry file and clearing ------------------------------------------------------------

class RuleRegistry : public FirewallTestBase {};

TEST_F(RuleRegistry, LoadingKeepsOnlyOurOwnQuoteSafeNames) {
    // The raw string keeps the backslashes for the JSON parser, so the decoded names really hold a
    // quote, a line feed and a carriage return. Each of these is dropped, as are the values that
    // are not strings, the foreign prefix and the lower-case prefix, because the prefix match is
    // case-sensitive.
    write_text(registry_file(),
               R"(["PelmorFirewall_Allow_Editor_34251bc5", 42, "OtherVendor_Rule", "pelmorfirewall_lower",)"
               R"( "PelmorFirewall_Bad\" dir=in", "PelmorFirewall_Line\nbreak", "PelmorFirewall_Cr\r",)"
               R"( "PelmorFirewall_Killswitch_Out", null])");
    EXPECT_EQ(manager().active_created_rules(),
              (std::set<std::string>{"PelmorFirewall_Allow_Editor_34251bc5", "PelmorFirewall_Killswitch_Out"}));
}

TEST_F(RuleRegistry, MissingOrMalformedFileGivesAnEmptyRegistry) {
    EXPECT_TRUE(manager().active_created_rules().empty());
    // Dropping the manager makes the next manager() call build a new one, which has to take its
    // names from the file as it is then. Without this the registry already in memory would be seen
    // again.
    manager_.reset();
    write_text(registry_file(), "{\"not\": \"an array\"}");
    EXPECT_TRUE(manager().active_created_rules().empty());
    manager_.reset();
    write_text(registry_file(), "[\"PelmorFirewall_Allow_");
    EXPECT_TRUE(manager().active_created_rules().empty());
}

TEST_F(RuleRegistry, FileOfMoreThan1MiBOrALinkGivesAnEmptyRegistry) {
    const std::string names = R"(["PelmorFirewall_Block_Editor_34251bc5"])";
    // Trailing blanks are valid after a JSON array, so the two files differ in size alone: 1048576
    // bytes are still accepted, and 1048577 are not.
    write_text(registry_file(), names + std::string(1048576 - names.size(), ' '));
    EXPECT_EQ(manager().active_created_rules(), std::set<std::string>{"PelmorFirewall_Block_Editor_34251bc5"});
    manager_.reset();
    write_text(registry_file(), names + std::string(1048577 - names.size(), ' '));
    EXPECT_TRUE(manager().active_created_rules().empty());
    manager_.reset();

    const std::filesystem::path elsewhere = root_ / "elsewhere.json";
    // The link's target holds a valid list, so an empty registry can only come from refusing the
    // link. The old file is removed first because a link cannot be created over an existing path.
    write_text(elsewhere, names);
    std::filesystem::remove(registry_file());
    std::error_code ec;
    std::filesystem::create_symlink(elsewhere, registry_file(), ec);
    // Creating a symbolic link can need a privilege on Windows, so a refusal skips the rest of the
    // test instead of failing it.
    if (ec) GTEST_SKIP() << "this system cannot make links";
    EXPECT_TRUE(manager().active_created_rules().empty());
}

// Each delete runs alone, so a rule that is missing (the legacy kill switch, an allow
// rule's companion) neither stops nor hides the others, and the registry forgets only
// the rules whose own delete worked.
TEST_F(RuleRegistry, ClearDeletesEachNameAloneAndForgetsOnlyWhatItDeleted) {
    write_text(registry_file(), R"(["PelmorFirewall_Block_Editor_34251bc5", "PelmorFirewall_Allow_Gone_0badf00d",)"
                                R"( "PelmorFirewall_Bad\"name"])");
    sim_add("PelmorFirewall_Win_NTP");
    sim_add("PelmorFirewall_Block_Editor_34251bc5");
    sim_add("PelmorFirewall_Block_Editor_34251bc5_In");
    // The result is true although several deletes find nothing, since missing rules are normal
    // when clearing.
    EXPECT_TRUE(manager().clear_pelmor_rules());
    auto expected = fixed_clear_names();
    // The names are listed in sorted order, as a std::set yields them, not in the order of the
    // file. Each is followed by its _In companion, so six fixed deletes and four from the registry
    // make ten. The name with a quote was dropped on loading and gets no delete.
    for (const std::string name : {"PelmorFirewall_Allow_Gone_0badf00d", "PelmorFirewall_Block_Editor_34251bc5"}) {
        expected.push_back(name);
        expected.push_back(name + "_In");
    }
    EXPECT_EQ(single_deletes(), expected);
    EXPECT_EQ(runs().size(), expected.size());  // no script, and no sweep unless asked
    EXPECT_TRUE(sim().rules.empty());
    // Its delete found nothing, so only a sweep can say it is gone.
    EXPECT_EQ(manager().active_created_rules(), std::set<std::string>{"PelmorFirewall_Allow_Gone_0badf00d"});
    // Reads the file itself, because the shortened registry must be saved and not just changed in
    // memory.
    EXPECT_EQ(read_text(registry_file()), R"(["PelmorFirewall_Allow_Gone_0badf00d"])");
}

TEST_F(RuleRegistry, ClearThatCannotDeleteKeepsEveryName) {
    write_text(registry_file(), R"(["PelmorFirewall_Block_Editor_34251bc5"])");
    sim_add("PelmorFirewall_Block_Editor_34251bc5");
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(1); };
    // Failing deletes do not make the clear itself fail; what they change is that the name stays
    // registered, so that a later clear can try it again.
    EXPECT_TRUE(manager().clear_pelmor_rules());
    EXPECT_EQ(manager().active_created_rules(), std::set<std::string>{"PelmorFirewall_Block_Editor_34251bc5"});
}

TEST_F(RuleRegistry, ClearNeedsElevation) {
    write_text(registry_file(), R"(["PelmorFirewall_Block_Editor_34251bc5"])");
    system_.admin = false;
    // Even with the full sweep requested, a clear without elevation gives up before the first
    // process and leaves the registry untouched.
    EXPECT_FALSE(manager().clear_pelmor_rules(true));
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(manager().active_created_rules().size(), 1u);
}

TEST_F(RuleRegistry, FullSweepRunsThePowerShellRemovalWithItsTimeLimitAndForgetsWhatItRemoved) {
    write_text(registry_file(), R"(["PelmorFirewall_Allow_Gone_0badf00d"])");
    EXPECT_TRUE(manager().clear_pelmor_rules(true));
    const auto all = runs();
    // Six fixed names plus the registered name and its _In companion make eight deletes, at
    // indexes 0 to 7, so the sweep comes last at index 8.
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[8].exe, POWERSHELL);
    EXPECT_EQ(all[8].args, (Args{"-NoProfile", "-NonInteractive", "-Command",
                                 "Get-NetFirewallRule | Where-Object { $_.Name -like 'PelmorFirewall_*' -or "
                                 "$_.DisplayName -like 'PelmorFirewall_*' } | Remove-NetFirewallRule"}));
    EXPECT_EQ(runner_.options()[8].time_limit, std::chrono::milliseconds(5000));
    // The rule's own delete found nothing and would have kept the name, so it is the successful
    // sweep that empties the registry.
    EXPECT_TRUE(manager().active_created_rules().empty());
    EXPECT_EQ(read_text(registry_file()), "[]");
}

// An empty printed text has a second meaning: the test also takes it as the expectation that
// clear_pelmor_rules returns true. The cleared field is separate because a sweep can return true
// and still keep the names.
struct SweepEnd {
    const char* name;
    RunResult result;
    std::string printed;
    bool cleared;
};

class SweepOutcome : public FirewallTestBase, public ::testing::WithParamInterface<SweepEnd> {};

// Only a sweep that ran to its end without an error says the rules are gone.
TEST_P(SweepOutcome, RegistryKeepsWhatTheSweepMayHaveLeft) {
    write_text(registry_file(), R"(["PelmorFirewall_Block_Editor_34251bc5"])");
    // The netsh deletes all exit 1, so none of them can remove the name from the registry, and
    // what happens to it depends on the sweep's result alone.
    answer = [](const std::string& exe, const std::vector<std::string>&) {
        return exe == POWERSHELL ? GetParam().result : FakeProcessRunner::exited(1);
    };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(manager().clear_pelmor_rules(true), GetParam().printed.empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().printed);
    EXPECT_EQ(manager().active_created_rules().empty(), GetParam().cleared);
}

// The middle case is the subtle one: a sweep that exits 1 prints nothing and the clear still
// returns true, yet the name is kept. A timeout keeps it too, but also prints a message and
// returns false.
INSTANTIATE_TEST_SUITE_P(
    Ends, SweepOutcome,
    ::testing::Values(SweepEnd{"Removed", FakeProcessRunner::exited(0), "", true},
                      SweepEnd{"Failed", FakeProcessRunner::exited(1), "", false},
                      SweepEnd{"TimedOut", timed_out("the time limit of 5000 ms was reached"),
                               "[ERROR] Cleanup: the time limit of 5000 ms was reached\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varto::testing
