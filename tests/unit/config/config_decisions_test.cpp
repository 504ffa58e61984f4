#include <gtest/gtest.h>

#include <vector>

#include "config_test_support.h"

namespace varto::testing {
namespace {

class DecisionTestBase : public ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
    }
    void load(const char* payload) { ASSERT_TRUE(store_->save_config(ConfigMap::parse(payload))); }
};

// ---- listing -------------------------------------------------------------------------------

struct ListingCase {
    const char* name;
    const char* payload;
    std::vector<DecisionRecord> expected;
};

class DecisionListing : public DecisionTestBase, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(DecisionListing, RecordsInTheDescribedOrder) {
    load(GetParam().payload);
    EXPECT_EQ(store_->get_all_user_decisions(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecisionListing,
    ::testing::Values(
        ListingCase{"every_source_in_order",
                    R"({
                      "user_mode_allowed_apps": {
                        "Pee": {"name": "Pee", "path": "c:\\p\\P.EXE", "allowed": true},
                        "Empty": {"name": "Empty", "path": "", "allowed": true},
                        "Chat": {"name": "Chat", "path": "C:\\Chat\\chat.exe", "allowed": false},
                        "": {"name": "", "path": "D:\\x\\tool.exe", "allowed": true}},
                      "preset_rules": {"C:\\P\\p.exe": "block", "C:\\Same\\s.exe": "allow"},
                      "user_mode_rules": {"C:\\U\\u.exe": "allow", "C:\\Same\\s.exe": "block"},
                      "windows_mode_rules": {"C:\\W\\w.exe": "block"},
                      "strict_mode_rules": {"C:\\B\\b.exe": "ALLOW", "C:\\A\\a.exe": "allow"}})",
                    {{"b.exe", "C:\\B\\b.exe", "strict", "Strict", "ALLOWED", "Prompt Decision"},
                     {"a.exe", "C:\\A\\a.exe", "strict", "Strict", "ALLOWED", "Prompt Decision"},
                     {"w.exe", "C:\\W\\w.exe", "windows", "Windows", "BLOCKED", "Prompt Decision"},
                     {"u.exe", "C:\\U\\u.exe", "preset", "Preset", "ALLOWED", "Preset Rule"},
                     {"s.exe", "C:\\Same\\s.exe", "preset", "Preset", "ALLOWED", "Preset Rule"},
                     {"p.exe", "C:\\P\\p.exe", "preset", "Preset", "BLOCKED", "Preset Rule"},
                     {"Chat", "C:\\Chat\\chat.exe", "preset", "Preset", "BLOCKED", "Checklist"},
                     {"tool.exe", "D:\\x\\tool.exe", "preset", "Preset", "ALLOWED", "Checklist"}}},
        ListingCase{"merge_uses_exact_keys",
                    R"({"user_mode_rules": {"C:\\X.exe": "block"}, "preset_rules": {"c:\\x.exe": "allow"}})",
                    {{"X.exe", "C:\\X.exe", "preset", "Preset", "BLOCKED", "Preset Rule"},
                     {"x.exe", "c:\\x.exe", "preset", "Preset", "ALLOWED", "Preset Rule"}}},
        ListingCase{"anything_but_allow_is_blocked",
                    R"({"strict_mode_rules": {"": "allow", "C:\\q.exe": "maybe", "C:\\r.exe": 1}})",
                    {{"Unknown", "", "strict", "Strict", "ALLOWED", "Prompt Decision"},
                     {"q.exe", "C:\\q.exe", "strict", "Strict", "BLOCKED", "Prompt Decision"},
                     {"r.exe", "C:\\r.exe", "strict", "Strict", "BLOCKED", "Prompt Decision"}}},
        ListingCase{"missing_or_misshapen_maps_are_empty",
                    R"({"strict_mode_rules": ["C:\\a.exe"], "user_mode_allowed_apps": {"x": "C:\\x.exe",
                        "y": {"path": 5}, "z": {"path": "C:\\z.exe"}}})",
                    {{"z.exe", "C:\\z.exe", "preset", "Preset", "BLOCKED", "Checklist"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- changing a verdict ----------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    const char* before;
    const char* mode;
    const char* path;
    const char* action;
    bool result;
    const char* after;
};

class UpdateRuleAction : public DecisionTestBase, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateRuleAction, ChangesTheMapsAndSaves) {
    const UpdateCase& c = GetParam();
    load(c.before);
    EXPECT_EQ(store_->update_rule_action(c.mode, c.path, c.action), c.result);
    EXPECT_EQ(store_->snapshot(), ConfigMap::parse(c.after));
    EXPECT_EQ(file_payload(), ConfigMap::parse(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRuleAction,
    ::testing::Values(
        UpdateCase{"keeps_the_first_letter_case", R"({"strict_mode_rules": {"C:\\Apps\\Tool.EXE": "block"}})",
                   "strict", "c:\\apps\\tool.exe", "ALLOW", true,
                   R"({"strict_mode_rules": {"C:\\Apps\\Tool.EXE": "allow"}})"},
        UpdateCase{"creates_the_map_and_entry", "{}", "strict", "C:\\N.exe", "Block", true,
                   R"({"strict_mode_rules": {"C:\\N.exe": "block"}})"},
        UpdateCase{"first_match_in_map_order",
                   R"({"windows_mode_rules": {"C:\\a.exe": "block", "C:\\A.exe": "block"}})", "windows",
                   "c:\\A.EXE", "allow", true,
                   R"({"windows_mode_rules": {"C:\\a.exe": "allow", "C:\\A.exe": "block"}})"},
        UpdateCase{"preset_sets_both_maps_and_the_first_checklist_record",
                   R"({"user_mode_rules": {"C:\\P.exe": "block"}, "user_mode_allowed_apps": {
                        "P": {"name": "P", "path": "c:\\p.exe", "allowed": false},
                        "P2": {"name": "P2", "path": "C:\\P.EXE", "allowed": false}}})",
                   "preset", "C:\\p.EXE", "allow", true,
                   R"({"user_mode_rules": {"C:\\P.exe": "allow"}, "user_mode_allowed_apps": {
                        "P": {"name": "P", "path": "c:\\p.exe", "allowed": true},
                        "P2": {"name": "P2", "path": "C:\\P.EXE", "allowed": false}},
                       "preset_rules": {"C:\\p.EXE": "allow"}})"},
        UpdateCase{"user_is_preset_and_creates_no_checklist_record", "{}", "user", "C:\\u.exe", "block", true,
                   R"({"preset_rules": {"C:\\u.exe": "block"}, "user_mode_rules": {"C:\\u.exe": "block"}})"},
        UpdateCase{"user_legacy_leaves_preset_rules",
                   R"({"preset_rules": {"C:\\l.exe": "block"},
                       "user_mode_allowed_apps": {"L": {"name": "L", "path": "C:\\l.exe", "allowed": true}}})",
                   "user_legacy", "C:\\L.exe", "block", true,
                   R"({"preset_rules": {"C:\\l.exe": "block"},
                       "user_mode_allowed_apps": {"L": {"name": "L", "path": "C:\\l.exe", "allowed": false}},
                       "user_mode_rules": {"C:\\L.exe": "block"}})"},
        UpdateCase{"all_runs_preset_windows_strict", "{}", "all", "C:\\x.exe", "Allow", true,
                   R"({"preset_rules": {"C:\\x.exe": "allow"}, "user_mode_rules": {"C:\\x.exe": "allow"},
                       "windows_mode_rules": {"C:\\x.exe": "allow"}, "strict_mode_rules": {"C:\\x.exe": "allow"}})"},
        UpdateCase{"misshapen_map_is_replaced", R"({"strict_mode_rules": ["x"]})", "strict", "C:\\p.exe", "allow",
                   true, R"({"strict_mode_rules": {"C:\\p.exe": "allow"}})"},
        UpdateCase{"unknown_mode_changes_nothing", R"({"strict_mode_rules": {}})", "sandbox", "C:\\p.exe", "allow",
                   false, R"({"strict_mode_rules": {}})"},
        UpdateCase{"unknown_verdict_changes_nothing", R"({"strict_mode_rules": {}})", "strict", "C:\\p.exe",
                   "maybe", false, R"({"strict_mode_rules": {}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecisionTestBase, UpdateReturnsTheSaveResultExceptForAll) {
    load("{}");
    block_saves();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(store_->update_rule_action("windows", "C:\\p.exe", "allow"));
    EXPECT_TRUE(store_->update_rule_action("all", "C:\\q.exe", "block"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] Failed to save configuration: open: File exists\n"
              "[ERROR] Failed to save configuration: open: File exists\n"
              "[ERROR] Failed to save configuration: open: File exists\n"
              "[ERROR] Failed to save configuration: open: File exists\n");
    EXPECT_EQ(store_->snapshot()["windows_mode_rules"]["C:\\p.exe"], "allow");
    EXPECT_EQ(store_->snapshot()["strict_mode_rules"]["C:\\q.exe"], "block");
}

// ---- deleting ----------------------------------------------------------------------------------

const char* const DELETE_BASE = R"({
  "strict_mode_rules": {"C:\\T\\t.exe": "block", "C:\\other.exe": "allow"},
  "windows_mode_rules": {"c:\\t\\T.EXE": "allow"},
  "preset_rules": {"C:\\T\\t.exe": "allow"},
  "user_mode_rules": {"C:\\T\\t.exe": "allow", "C:\\t\\t.exe": "block"},
  "user_mode_allowed_apps": {
    "T": {"name": "T", "path": "C:\\T\\T.exe", "allowed": true},
    "T2": {"name": "T2", "path": "c:\\t\\t.exe", "allowed": false},
    "O": {"name": "O", "path": "C:\\o.exe", "allowed": true},
    "N": {"name": "N", "allowed": true}}})";

struct DeleteCase {
    const char* name;
    const char* mode;
    const char* path;
    bool result;
    std::vector<const char*> removed;  // JSON pointers into DELETE_BASE
};

class DeleteRule : public DecisionTestBase, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteRule, RemovesEveryMatchFromTheMapsOfTheMode) {
    const DeleteCase& c = GetParam();
    load(DELETE_BASE);
    ConfigMap patch = ConfigMap::array();
    for (const char* pointer : c.removed) patch.push_back({{"op", "remove"}, {"path", pointer}});
    const ConfigMap expected = ConfigMap::parse(DELETE_BASE).patch(patch);
    if (!c.result) block_saves();  // nothing may be written: a save attempt would print
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(store_->delete_rule(c.mode, c.path), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(store_->snapshot(), expected);
    if (c.result) {
        EXPECT_EQ(file_payload(), expected);
    }
}

#define STRICT_T "/strict_mode_rules/C:\\T\\t.exe"
#define WINDOWS_T "/windows_mode_rules/c:\\t\\T.EXE"
#define PRESET_T "/preset_rules/C:\\T\\t.exe"
#define USER_T1 "/user_mode_rules/C:\\T\\t.exe"
#define USER_T2 "/user_mode_rules/C:\\t\\t.exe"
#define APP_T "/user_mode_allowed_apps/T"
#define APP_T2 "/user_mode_allowed_apps/T2"

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRule,
    ::testing::Values(
        DeleteCase{"windows_only", "windows", "C:\\T\\t.exe", true, {WINDOWS_T}},
        DeleteCase{"strict_only", "strict", "c:\\T\\T.exe", true, {STRICT_T}},
        DeleteCase{"preset", "preset", "C:\\T\\t.exe", true, {PRESET_T, USER_T1, USER_T2, APP_T, APP_T2}},
        DeleteCase{"user_as_preset", "user", "C:\\T\\t.exe", true, {PRESET_T, USER_T1, USER_T2, APP_T, APP_T2}},
        DeleteCase{"user_legacy", "user_legacy", "C:\\T\\t.exe", true, {USER_T1, USER_T2, APP_T, APP_T2}},
        DeleteCase{"all", "all", "c:\\t\\t.exe", true,
                   {STRICT_T, WINDOWS_T, PRESET_T, USER_T1, USER_T2, APP_T, APP_T2}},
        DeleteCase{"stored_nowhere", "all", "C:\\none.exe", false, {}},
        DeleteCase{"unknown_mode", "sandbox", "C:\\T\\t.exe", false, {}},
        DeleteCase{"absent_checklist_path_counts_as_empty", "user_legacy", "", true, {"/user_mode_allowed_apps/N"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecisionTestBase, DeleteCreatesNoAbsentMap) {
    load("{}");
    EXPECT_FALSE(store_->delete_rule("all", "C:\\x.exe"));
    EXPECT_EQ(store_->snapshot(), ConfigMap::object());
}

// ---- start with Windows ------------------------------------------------------------------------

const std::string RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST_F(DecisionTestBase, StartupStateFollowsTheRunValue) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool expected;
    };
    const Case cases[] = {{"absent", std::nullopt, false}, {"empty", "", false}, {"set", "\"C:\\v.exe\" --startup", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry registry;
        if (c.value) registry.set(RegRoot::CurrentUser, RegView::Default, RUN_KEY, "VartoFirewall", *c.value);
        ConfigManager store(system_, registry, protector_, protected_files_);
        EXPECT_EQ(store.is_startup_enabled(), c.expected);
    }
    registry_.fail_reads = true;
    registry_.set(RegRoot::CurrentUser, RegView::Default, RUN_KEY, "VartoFirewall", "x");
    EXPECT_FALSE(store_->is_startup_enabled());
}

TEST_F(DecisionTestBase, EnablingWritesTheQuotedOwnPathAndStartupFlag) {
    store_->with_data([](ConfigMap& d) { d["start_on_boot"] = false; });
    EXPECT_TRUE(store_->set_startup(true));
    EXPECT_EQ(registry_.read_string(RegRoot::CurrentUser, RegView::Default, RUN_KEY, "VartoFirewall"),
              "\"C:\\Program Files\\Varto Firewall\\VartoFirewall.exe\" --startup");
    EXPECT_EQ(file_payload()["start_on_boot"], true);
    EXPECT_TRUE(store_->is_startup_enabled());

    EXPECT_TRUE(store_->set_startup(true, std::string("\"D:\\v.exe\" --startup")));
    EXPECT_EQ(registry_.read_string(RegRoot::CurrentUser, RegView::Default, RUN_KEY, "VartoFirewall"),
              "\"D:\\v.exe\" --startup");
}

TEST_F(DecisionTestBase, DisablingRemovesTheValueAndSucceedsWhenAlreadyAbsent) {
    ASSERT_TRUE(store_->set_startup(true));
    EXPECT_TRUE(store_->set_startup(false));
    EXPECT_FALSE(registry_.has_value(RegRoot::CurrentUser, RegView::Default, RUN_KEY, "VartoFirewall"));
    EXPECT_EQ(store_->get("start_on_boot"), ConfigMap(false));
    store_->with_data([](ConfigMap& d) { d["start_on_boot"] = true; });
    EXPECT_TRUE(store_->set_startup(false));
    EXPECT_EQ(file_payload()["start_on_boot"], false);
}

TEST_F(DecisionTestBase, RegistryFailureIsReportedAndLeavesTheFlag) {
    registry_.fail_writes = true;
    for (const bool enable : {true, false}) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(store_->set_startup(enable));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("[ERROR] Failed to update startup registry: could not ") +
                      (enable ? "write" : "delete") +
                      " the value VartoFirewall under HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\n");
        EXPECT_EQ(store_->get("start_on_boot"), ConfigMap(true));
    }
}

}  // namespace
}  // namespace varto::testing
