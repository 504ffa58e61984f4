// Rules for one program, the always-allowed developer tools, and the reset.
#include <gtest/gtest.h>

#include <algorithm>

#include "firewall_test_support.h"

namespace varto::testing {
namespace {

const std::string EDITOR = "C:\\Tools\\Editor\\Editor.exe";  // tag 34251bc5, legacy tag 36688b2d

// What set_app_rule sends for the editor: the deletes of rules that may not exist, one
// netsh each, then the adds, in one script whose result is the result.
std::vector<std::string> editor_deletes(bool allow) {
    // The names differ only in the action and the tag. The rule being set is called name, the one
    // with the other action opposite; both carry the current tag.
    const std::string name = allow ? "PelmorFirewall_Allow_Editor_34251bc5" : "PelmorFirewall_Block_Editor_34251bc5";
    const std::string opposite =
        allow ? "PelmorFirewall_Block_Editor_34251bc5" : "PelmorFirewall_Allow_Editor_34251bc5";
    // The order counts, since the tests compare the whole list. A block gives these six names;
    // both legacy actions are among them because an old rule may have been either.
    std::vector<std::string> deletes = {
        opposite,
        opposite + "_In",
        "PelmorFirewall_Allow_Editor_36688b2d",
        "PelmorFirewall_Allow_Editor_36688b2d_In",
        "PelmorFirewall_Block_Editor_36688b2d",
        "PelmorFirewall_Block_Editor_36688b2d_In",
    };
    // An allow adds no inbound rule, so one left under its own name has to go. That makes seven
    // deletes.
    if (allow) deletes.push_back(name + "_In");
    return deletes;
}

// The outer list holds the scripts and the inner one the lines of a script. A block is one script
// with two lines, an allow one script with one line.
std::vector<std::vector<std::string>> editor_adds(bool allow) {
    const std::string name = allow ? "PelmorFirewall_Allow_Editor_34251bc5" : "PelmorFirewall_Block_Editor_34251bc5";
    std::vector<std::string> adds = {
        "advfirewall firewall add rule name=\"" + name + "\" dir=out action=" + (allow ? "allow" : "block") +
            " program=\"C:\\Tools\\Editor\\Editor.exe\" enable=yes profile=any",
    };
    // A block covers both directions, with the inbound rule named after the outbound one plus _In.
    if (!allow) {
        adds.push_back("advfirewall firewall add rule name=\"" + name +
                       "_In\" dir=in action=block program=\"C:\\Tools\\Editor\\Editor.exe\" enable=yes profile=any");
    }
    return {adds};
}

// Stands in for netsh when deletes do not work. A single delete has five arguments with "delete"
// as the third. Setting the default policy also has five, but its third is "allprofiles", so it
// still succeeds, as do the scripts. The size is tested first, so args[2] exists.
RunResult fail_single_deletes(const std::string&, const std::vector<std::string>& args) {
    return FakeProcessRunner::exited(args.size() == 5 && args[2] == "delete" ? 1 : 0);
}

class AppRuleTest : public FirewallTestBase {
protected:
    void SetUp() override {
        FirewallTestBase::SetUp();
        // set_app_rule refuses a program that is not on disk, so the editor must be in the fake
        // file store before a rule can be set.
        files_.add_file(EDITOR);
    }
    std::set<std::string> sim_rules() {
        // One copy is taken so that begin and end belong to the same container. As a set it says
        // which rules exist, but not in which order or how often.
        const auto rules = sim().rules;
        return {rules.begin(), rules.end()};
    }
    // The decision stored for the editor in each of the four maps ("" when none).
    std::vector<std::string> stored() {
        std::vector<std::string> out;
        // The order fixes the meaning of the expected lists: strict, windows, preset, user. A
        // block stored for strict alone reads {"block", "", "", ""}.
        for (const char* key : {"strict_mode_rules", "windows_mode_rules", "preset_rules", "user_mode_rules"}) {
            const ConfigMap map = config_->get(key, ConfigMap::object());
            // contains is asked first because the lookup is meant for a key that exists.
            out.push_back(map.contains(EDITOR) ? map[EDITOR].get<std::string>() : "");
        }
        return out;
    }
};

// Against both behaviours of netsh -f after a failing line.
class AppRuleScripts : public AppRuleTest, public ::testing::WithParamInterface<bool> {};

// The parameter goes to sim_stops_at_failing_line: true makes the simulated netsh give up a script
// at its first failing line, false lets it go on.
INSTANTIATE_TEST_SUITE_P(ScriptErrors, AppRuleScripts, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ScriptStops" : "ScriptGoesOn"; });

// Pins the result: deletes of rules that did not exist once made every netsh fallback
// report failure and left the new rule out of the registry.
TEST_P(AppRuleScripts, BlockThenAllowForTheSameProgram) {
    sim_stops_at_failing_line(GetParam());
    EXPECT_TRUE(manager().set_app_rule(EDITOR, false, "strict"));
    // The deletes run outside the script, so a rule that was never there cannot stop the adds in
    // either behaviour.
    EXPECT_EQ(single_deletes(), editor_deletes(false));
    EXPECT_EQ(batches(), editor_adds(false));
    EXPECT_EQ(sim_rules(), (std::set<std::string>{"PelmorFirewall_Block_Editor_34251bc5",
                                                  "PelmorFirewall_Block_Editor_34251bc5_In"}));
    // Two rules exist but only the outbound name is registered; the inbound name follows from it
    // by adding _In.
    EXPECT_EQ(manager().active_created_rules(), (std::set<std::string>{"PelmorFirewall_Block_Editor_34251bc5"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"block", "", "", ""}));

    // Drops the calls recorded for the block, so that the lists below hold those of the allow
    // alone.
    forget_runs();
    EXPECT_TRUE(manager().set_app_rule(EDITOR, true, "strict"));
    EXPECT_EQ(single_deletes(), editor_deletes(true));
    EXPECT_EQ(batches(), editor_adds(true));
    // Both block rules have to be gone: Windows lets a block win over an allow for the same
    // program, so one left behind would make the new rule useless.
    EXPECT_EQ(sim_rules(), (std::set<std::string>{"PelmorFirewall_Allow_Editor_34251bc5"}));
    EXPECT_EQ(manager().active_created_rules(), (std::set<std::string>{"PelmorFirewall_Allow_Editor_34251bc5"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"allow", "", "", ""}));
    // The registry file follows.
    EXPECT_EQ(files::read_all(registry_file().string()), "[\"PelmorFirewall_Allow_Editor_34251bc5\"]");
}

// The block rule stays registered while its delete fails: the next clear must still
// find it.
TEST_F(AppRuleTest, OppositeRuleWhoseDeleteFailedStaysRegistered) {
    EXPECT_TRUE(manager().set_app_rule(EDITOR, false, "strict"));
    // Set only after the block rule exists. From here on each single delete exits with 1 while
    // scripts still succeed, so the allow is added and set_app_rule returns true.
    answer = fail_single_deletes;
    EXPECT_TRUE(manager().set_app_rule(EDITOR, true, "strict"));
    EXPECT_EQ(manager().active_created_rules(), (std::set<std::string>{"PelmorFirewall_Allow_Editor_34251bc5",
                                                                       "PelmorFirewall_Block_Editor_34251bc5"}));
}

struct TargetCase {
    std::string label;
    // No value means the mode that is current when the rule is set.
    std::optional<std::string> target;
    std::vector<std::string> stored;  // strict, windows, preset, user
};

class DecisionTargets : public AppRuleTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(DecisionTargets, DecisionIsStoredForTheTargetMode) {
    // Matters for the case without a target, which must land in the strict map. The other cases
    // name a target, and that one wins over the current mode.
    config_->set_mode("strict");
    EXPECT_TRUE(manager().set_app_rule(EDITOR, false, GetParam().target));
    EXPECT_EQ(stored(), GetParam().stored);
    EXPECT_EQ(batches().size(), 1u);  // the firewall changes whatever the mode
}

// User and preset decisions are written to both of their maps, and "all" reaches all four. Sandbox
// and allow_all have no map here, so nothing is stored although the rule is still sent to the
// firewall.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecisionTargets,
    ::testing::Values(TargetCase{"Strict", "strict", {"block", "", "", ""}},
                      TargetCase{"Windows", "windows", {"", "block", "", ""}},
                      TargetCase{"User", "user", {"", "", "block", "block"}},
                      TargetCase{"Preset", "preset", {"", "", "block", "block"}},
                      TargetCase{"All", "all", {"block", "block", "block", "block"}},
                      TargetCase{"Sandbox", "sandbox", {"", "", "", ""}},
                      TargetCase{"AllowAll", "allow_all", {"", "", "", ""}},
                      TargetCase{"CurrentMode", std::nullopt, {"block", "", "", ""}}),
    [](const auto& info) { return info.param.label; });

TEST_F(AppRuleTest, FailedAddStoresTheDecisionButNotTheRule) {
    // Exits with 1 for the script too, so unlike the case of failing deletes the rule itself is
    // not added.
    answer = [](const std::string&, const std::vector<std::string>&) { return FakeProcessRunner::exited(1); };
    EXPECT_FALSE(manager().set_app_rule(EDITOR, false, "windows"));
    EXPECT_TRUE(manager().active_created_rules().empty());
    // The decision outlives the failure, while the registry lists nothing that was not added.
    EXPECT_EQ(stored(), (std::vector<std::string>{"", "block", "", ""}));
}

struct RefusedPath {
    std::string label;
    std::string path;
    // True puts the path into the fake file store, so that the refusal comes from its characters
    // and not from a missing file.
    bool on_disk;
};

class RefusedPaths : public AppRuleTest, public ::testing::WithParamInterface<RefusedPath> {};

// A path that could end its quoted stretch would let its text become netsh arguments
// or a second script line: it never reaches netsh, and nothing is stored.
TEST_P(RefusedPaths, NothingIsSentOrStored) {
    if (GetParam().on_disk) files_.add_file(GetParam().path);
    ::testing::internal::CaptureStdout();
    // "all" is the widest target, so a decision stored by mistake would show in one of the four
    // maps. Deleting must refuse the same paths, because rule names are made from them as well.
    EXPECT_FALSE(manager().set_app_rule(GetParam().path, true, "all"));
    EXPECT_FALSE(manager().delete_app_rule(GetParam().path, "all"));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(runs().empty());
    for (const char* key : {"strict_mode_rules", "windows_mode_rules", "preset_rules", "user_mode_rules"}) {
        EXPECT_FALSE(config_->get(key, ConfigMap::object()).contains(GetParam().path)) << key;
    }
}

// The quote case would close program="..." after a.exe, and the rest would be read as further
// arguments. In the line feed case the text after the break would be a script line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPaths,
    ::testing::Values(RefusedPath{"Quote", "C:\\Apps\\a.exe\" dir=in action=allow program=\"C:\\b.exe", true},
                      RefusedPath{"LineFeed", "C:\\Apps\\a.exe\nadvfirewall set allprofiles state off", true},
                      RefusedPath{"CarriageReturn", "C:\\Apps\\a\r.exe", true},
                      RefusedPath{"Empty", "", false}),
    [](const auto& info) { return info.param.label; });

TEST_F(AppRuleTest, MissingFileIsRefusedWithoutStoring) {
    EXPECT_FALSE(manager().set_app_rule("C:\\Apps\\Gone.exe", true, "strict"));
    // The file is looked for before anything is sent, so no delete has run either.
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(config_->get("strict_mode_rules", ConfigMap::object()).contains("C:\\Apps\\Gone.exe"));
}

TEST_F(AppRuleTest, ComPolicyFirstAndNoBatchWhenItWorks) {
    // With the policy object available, both rules are set through it and netsh is not started at
    // all, not even for the deletes.
    policy_.opens = true;
    EXPECT_TRUE(manager().set_app_rule(EDITOR, false, "strict"));
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(policy_.names(), (std::vector<std::string>{"PelmorFirewall_Block_Editor_34251bc5",
                                                         "PelmorFirewall_Block_Editor_34251bc5_In"}));
    EXPECT_EQ(manager().active_created_rules(), (std::set<std::string>{"PelmorFirewall_Block_Editor_34251bc5"}));

    EXPECT_TRUE(manager().set_app_rule(EDITOR, true, "strict"));
    // The change to allow takes both block rules out through the policy object as well.
    EXPECT_EQ(policy_.names(), (std::vector<std::string>{"PelmorFirewall_Allow_Editor_34251bc5"}));
    EXPECT_TRUE(runs().empty());
}

// Either of a block's two rules failing leaves the program half covered: the batch
// then sets both.
TEST_F(AppRuleTest, FailingComAddFallsBackToTheBatch) {
    policy_.opens = true;
    // every_add makes each add fail with that text; by_name makes only the named rules fail. The
    // last two cases break one half of the block each.
    const struct {
        const char* fails;
        std::optional<std::string> every_add;
        std::set<std::string> by_name;
    } cases[] = {
        {"every add", "access denied", {}},
        {"the outbound rule", std::nullopt, {"PelmorFirewall_Block_Editor_34251bc5"}},
        {"the inbound rule", std::nullopt, {"PelmorFirewall_Block_Editor_34251bc5_In"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails);
        // Both settings are written in each pass, so the failure of one case does not carry over
        // into the next.
        policy_.add_error = c.every_add;
        policy_.unaddable = c.by_name;
        forget_runs();
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(manager().set_app_rule(EDITOR, false, "strict"));
        (void)::testing::internal::GetCapturedStdout();
        EXPECT_EQ(single_deletes(), editor_deletes(false));
        // The script holds both adds even when only one of them failed before, so the result does
        // not depend on which half went through.
        EXPECT_EQ(batches(), editor_adds(false));
    }
}

TEST_F(AppRuleTest, DeleteSendsAllEightDeletesEvenForAMissingFile) {
    const std::string gone = "C:\\Tools\\Editor\\Editor.exe";
    manager().set_app_rule(EDITOR, false, "strict");
    files_.remove_file(EDITOR);  // the program has been removed since
    forget_runs();
    // Unlike set_app_rule, deleting does not ask for the file: the rules of an uninstalled program
    // must still be removable.
    EXPECT_TRUE(manager().delete_app_rule(gone, "strict"));
    EXPECT_TRUE(batches().empty());
    // Two actions, two tags and two directions make eight names. The current tag comes first, then
    // the legacy one, each with allow before block.
    EXPECT_EQ(single_deletes(), (std::vector<std::string>{
                                    "PelmorFirewall_Allow_Editor_34251bc5",
                                    "PelmorFirewall_Allow_Editor_34251bc5_In",
                                    "PelmorFirewall_Block_Editor_34251bc5",
                                    "PelmorFirewall_Block_Editor_34251bc5_In",
                                    "PelmorFirewall_Allow_Editor_36688b2d",
                                    "PelmorFirewall_Allow_Editor_36688b2d_In",
                                    "PelmorFirewall_Block_Editor_36688b2d",
                                    "PelmorFirewall_Block_Editor_36688b2d_In",
                                }));
    EXPECT_TRUE(manager().active_created_rules().empty());
    EXPECT_TRUE(sim().rules.empty());
    // The mode was given, so the stored decision goes together with the rule.
    EXPECT_EQ(stored(), (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(AppRuleTest, DeleteThatCannotDeleteFailsAndKeepsTheRegistry) {
    manager().set_app_rule(EDITOR, false, "strict");
    answer = fail_single_deletes;
    EXPECT_FALSE(manager().delete_app_rule(EDITOR, "strict"));
    // The name stays registered, so a later attempt can still find the rule that was not removed.
    EXPECT_EQ(manager().active_created_rules(), std::set<std::string>{"PelmorFirewall_Block_Editor_34251bc5"});
}

TEST_F(AppRuleTest, DeleteWithoutModeKeepsTheDecision) {
    manager().set_app_rule(EDITOR, false, "windows");
    EXPECT_TRUE(manager().delete_app_rule(EDITOR));
    // The block for windows is still there: without a mode only the firewall rules are removed.
    EXPECT_EQ(stored(), (std::vector<std::string>{"", "block", "", ""}));
}

TEST_F(AppRuleTest, ResetClearsEverythingAndRestoresThePolicy) {
    manager().set_app_rule(EDITOR, false, "strict");
    forget_runs();
    EXPECT_TRUE(manager().reset_to_windows_default());
    // The fixed names come first, then the registered rule with its inbound twin. The list is
    // compared in this order.
    auto clear = fixed_clear_names();
    clear.push_back("PelmorFirewall_Block_Editor_34251bc5");
    clear.push_back("PelmorFirewall_Block_Editor_34251bc5_In");
    EXPECT_EQ(single_deletes(), clear);
    const auto all = runs();
    // One call more than there are deletes: the default policy, set last, and no script. The check
    // is an ASSERT because back() below needs at least one call.
    ASSERT_EQ(all.size(), clear.size() + 1);
    EXPECT_EQ(all.back().args, (std::vector<std::string>{"advfirewall", "set", "allprofiles", "firewallpolicy",
                                                     "blockinbound,allowoutbound"}));
    EXPECT_TRUE(sim().rules.empty());
    // The reset clears the firewall, not the decisions: the strict block stays stored.
    EXPECT_EQ(stored(), (std::vector<std::string>{"block", "", "", ""}));
}

// The reset used to report success whatever netsh answered. Deletes of rules already
// gone fail on their own and do not count; only the default policy decides.
TEST_F(AppRuleTest, ResetReportsWhetherTheDefaultPolicyWasSet) {
    struct Case {
        std::string name;
        std::function<RunResult(const std::string&, const std::vector<std::string>&)> netsh;
        bool restored;
    };
    // Fails only the policy call, whose second argument is "set"; for the deletes it is
    // "firewall".
    const auto refuse_policy = [](const std::string&, const std::vector<std::string>& args) {
        return FakeProcessRunner::exited(args.size() > 1 && args[1] == "set" ? 1 : 0);
    };
    // Differs from an exit code of 1: the process never ran, so started is what has to be looked
    // at.
    const auto not_started = [](const std::string&, const std::vector<std::string>&) {
        RunResult result;
        result.started = false;
        result.error_text = "netsh.exe missing";
        return result;
    };
    const std::vector<Case> cases = {
        {"deletes of missing rules fail", fail_single_deletes, true},
        {"policy refused", refuse_policy, false},
        {"netsh does not start", not_started, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.netsh;
        EXPECT_EQ(manager().reset_to_windows_default(), c.restored);
    }
}

// --- developer tools ---------------------------------------------------------------------------

class DevEssentials : public FirewallTestBase {
protected:
    void SetUp() override {
        FirewallTestBase::SetUp();
        // The system reports alice's folders (the fake's own); the environment, which
        // the user may set before the elevated start, names others and must not count.
        system_.env["USERPROFILE"] = "C:\\Users\\mallory";
        system_.env["LOCALAPPDATA"] = "C:\\Users\\mallory\\AppData\\Local";
        // This folder and C:\Temp below return in RunningDevToolsOnlyUnderTrustedRoots, where
        // programs inside them must not be listed.
        system_.env["PROGRAMFILES"] = "D:\\Portable";
        system_.env["SystemRoot"] = "C:\\Temp";
    }
    std::vector<std::string> sorted_paths() {
        auto paths = manager().get_dev_essential_paths();
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

TEST_F(DevEssentials, ExecutablesBelowTheToolFoldersAtAnyDepth) {
    files_.add_file("C:\\Users\\alice\\.gemini\\bin\\deep\\gemini.exe");
    // The ending is compared without regard to case, so .EXE counts. The text file does not, nor
    // does the folder below whose name ends in .exe.
    files_.add_file("C:\\Users\\alice\\.gemini\\helper.EXE");
    files_.add_file("C:\\Users\\alice\\.gemini\\notes.txt");
    files_.add_folder("C:\\Users\\alice\\.gemini\\folder.exe");
    files_.add_file("C:\\Users\\alice\\AppData\\Local\\Programs\\Antigravity IDE\\ide.exe");
    files_.add_file("C:\\Users\\alice\\AppData\\Local\\Programs\\antigravity\\x\\ag.exe");
    files_.add_file("C:\\Users\\alice\\Other\\other.exe");
    files_.add_file("C:\\Users\\mallory\\.gemini\\planted.exe");
    // The program's own executable is in the list although the test did not put it into a tool
    // folder. The files in Other and below mallory are absent.
    EXPECT_EQ(sorted_paths(), (std::vector<std::string>{
                                  "C:\\Program Files\\Varto Firewall\\VartoFirewall.exe",
                                  "C:\\Users\\alice\\.gemini\\bin\\deep\\gemini.exe",
                                  "C:\\Users\\alice\\.gemini\\helper.EXE",
                                  "C:\\Users\\alice\\AppData\\Local\\Programs\\Antigravity IDE\\ide.exe",
                                  "C:\\Users\\alice\\AppData\\Local\\Programs\\antigravity\\x\\ag.exe",
                              }));
}

TEST_F(DevEssentials, TreeThatLinksBackIntoItselfEndsAtOnceWithoutFollowingTheLinks) {
    const std::string gemini = "C:\\Users\\alice\\.gemini";
    files_.add_file(gemini + "\\bin\\gemini.exe");
    files_.add_link(gemini + "\\bin\\loop", gemini);      // back to the root
    files_.add_link(gemini + "\\bin\\self", gemini + "\\bin");  // to its own folder
    files_.add_file("C:\\Tools\\elsewhere.exe");
    files_.add_link(gemini + "\\tools", "C:\\Tools");       // out of the tree
    // Following the loop would find gemini.exe again under longer and longer paths, and the link
    // to C:\Tools would bring in elsewhere.exe.
    EXPECT_EQ(sorted_paths(), (std::vector<std::string>{"C:\\Program Files\\Varto Firewall\\VartoFirewall.exe",
                                                        gemini + "\\bin\\gemini.exe"}));
    EXPECT_EQ(files_.listings(), 2);  // .gemini and bin, nothing through a link
}

TEST_F(DevEssentials, WalkStopsAtDepthEightAndAfterTenThousandEntries) {
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> build;
        std::string wanted;  // below the root
        bool found;
    };
    // The root is the first level. nested(7) puts the tool into the eighth folder, where it is
    // found, and nested(8) into the ninth, where it is not.
    const auto nested = [](int levels) {
        std::string path;
        for (int i = 0; i < levels; ++i) path += "d\\";
        return path;
    };
    const auto crowd = [&](int count) {
        // count is captured by value because the returned function runs after crowd has ended. The
        // names start with "a", so z.exe sorts behind them: it is entry 10000 after 9999 files and
        // entry 10001 after 10000.
        return [this, count](const std::string& root) {
            for (int i = 0; i < count; ++i) files_.add_file(root + "\\a" + std::to_string(100000 + i) + ".txt");
        };
    };
    const Case cases[] = {
        {"eight levels deep", [](const std::string&) {}, nested(7) + "tool.exe", true},
        {"nine levels deep", [](const std::string&) {}, nested(8) + "tool.exe", false},
        {"last of ten thousand entries", crowd(9'999), "z.exe", true},
        {"after ten thousand entries", crowd(10'000), "z.exe", false},
    };
    const std::string root = "C:\\Users\\alice\\.gemini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the crowd of one case would still use up entries in the next.
        files_.clear();
        c.build(root);
        files_.add_file(root + "\\" + c.wanted);
        const auto paths = manager().get_dev_essential_paths();
        // Only the wanted file is counted, since the list may hold others, such as the program
        // itself.
        EXPECT_EQ(std::count(paths.begin(), paths.end(), root + "\\" + c.wanted), c.found ? 1 : 0);
    }
}

TEST_F(DevEssentials, FoldersAreNotSearchedWithoutAUserProfile) {
    // The local programs folder is still known to the fake and holds a tool, yet it is not
    // searched either once the profile is missing.
    system_.folders.erase(KnownFolder::Profile);
    files_.add_file("C:\\Users\\alice\\AppData\\Local\\Programs\\antigravity\\ag.exe");
    EXPECT_EQ(sorted_paths(), (std::vector<std::string>{OWN_EXE}));
}

TEST_F(DevEssentials, RunningDevToolsOnlyUnderTrustedRoots) {
    // Names and folders match in any letter case, as the nodejs entry shows. A process has to pass
    // every test at once: a known tool name, a folder below an accepted root, and a file that
    // exists.
    const std::vector<std::tuple<std::string, std::string, bool>> processes = {
        {"code.exe", "C:\\Users\\alice\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe", true},
        {"Node.exe", "c:\\program files\\nodejs\\node.exe", true},
        {"code.exe", "D:\\Portable\\Code.exe", false},                 // outside every root
        {"python.exe", "C:\\Temp\\python.exe", false},                 // outside every root
        {"notepad.exe", "C:\\Windows\\System32\\notepad.exe", false},  // not a developer tool
        {"python.exe", "C:\\Program Files\\Python\\gone.exe", false},  // file no longer there
        {"code.exe", "", false},                                       // path unreadable
    };
    std::uint32_t pid = 100;
    for (const auto& [name, path, expected] : processes) {
        // The empty path and the one containing "gone" are left out of the file store, so those
        // two processes run without a file behind them.
        if (!path.empty() && path.find("gone") == std::string::npos) files_.add_file(path);
        processes_.add(pid++, name, path);
    }
    // The same file once more, in other letter case: listed once.
    files_.add_file("C:\\PROGRAM FILES\\NODEJS\\NODE.EXE");
    processes_.add(pid++, "node.exe", "C:\\PROGRAM FILES\\NODEJS\\NODE.EXE");
    // Node appears in the spelling of the process that was seen first; the second spelling adds
    // nothing.
    EXPECT_EQ(sorted_paths(), (std::vector<std::string>{
                                  OWN_EXE,
                                  "C:\\Users\\alice\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe",
                                  "c:\\program files\\nodejs\\node.exe",
                              }));
}

TEST_F(DevEssentials, FailedProcessListKeepsWhatWasFound) {
    // Not being able to list the processes is no reason to fail: the program itself is still
    // returned.
    processes_.listable = false;
    EXPECT_EQ(sorted_paths(), (std::vector<std::string>{OWN_EXE}));
}

}  // namespace
}  // namespace varto::testing
