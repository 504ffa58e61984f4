#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_support.h"
#include "core/config/pending_decisions.h"

namespace varto::testing {
namespace {

PendingDecision entry(int n, const std::string& seen = "10:00:00") {
    const std::string name = "app" + std::to_string(n) + ".exe";
    return {"C:\\Apps\\" + name, name, "Unsigned", "user", seen, seen};
}

TEST(PendingDecisionList, ASecondSightingUpdatesTheEntryAndADecisionRemovesIt) {
    ConfigMap data = ConfigMap::object();
    add_pending_decision(data, {"C:\\Apps\\Tool.exe", "Tool.exe", "Signed: Example Soft Ltd", "user", "09:00:00",
                                "09:00:00"});
    add_pending_decision(data, entry(2));
    add_pending_decision(data, {"c:\\apps\\TOOL.exe", "Tool.exe", "Signed: Example Soft Ltd", "strict", "09:30:00",
                                "09:30:00"});
    add_pending_decision(data, {"", "x.exe", "Unsigned", "strict", "09:40:00", "09:40:00"});  // no path: no entry
    EXPECT_EQ(pending_decisions(data),
              (std::vector<PendingDecision>{
                  {"C:\\Apps\\Tool.exe", "Tool.exe", "Signed: Example Soft Ltd", "strict", "09:00:00", "09:30:00"},
                  entry(2)}));

    EXPECT_TRUE(remove_pending_decision(data, "C:\\APPS\\tool.exe"));
    EXPECT_FALSE(remove_pending_decision(data, "C:\\Apps\\tool.exe")) << "gone already";
    EXPECT_EQ(pending_decisions(data), std::vector<PendingDecision>{entry(2)});
}

// The list holds 500 entries; the 501st pushes out the oldest.
TEST(PendingDecisionList, KeptToTheNewest500) {
    ConfigMap data = ConfigMap::object();
    for (int n = 1; n <= 500; ++n) add_pending_decision(data, entry(n));
    std::vector<PendingDecision> kept = pending_decisions(data);
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front(), entry(1));

    add_pending_decision(data, entry(1, "11:00:00"));  // already waiting: still 500
    ASSERT_EQ(pending_decisions(data).size(), 500u);

    add_pending_decision(data, entry(501));
    kept = pending_decisions(data);
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front(), entry(2)) << "the oldest went";
    EXPECT_EQ(kept.back(), entry(501));
}

// Hostile or damaged content: entries that are not objects or have no path are skipped.
TEST(PendingDecisionList, MalformedStoredEntriesAreSkipped) {
    ConfigMap data = {{"pending_decisions", ConfigMap::array({1, "x", {{"process", "a.exe"}}, {{"path", 5}},
                                                              {{"path", "C:\\b.exe"}, {"mode", 3}}})}};
    EXPECT_EQ(pending_decisions(data), (std::vector<PendingDecision>{{"C:\\b.exe", "", "", "", "", ""}}));
    ConfigMap wrong = {{"pending_decisions", "not a list"}};
    add_pending_decision(wrong, entry(1));
    EXPECT_EQ(pending_decisions(wrong), std::vector<PendingDecision>{entry(1)});
}

class PendingDecisionStore : public ConfigTestBase {};

TEST_F(PendingDecisionStore, SurvivesARestart) {
    write_key_file();
    construct();
    ASSERT_TRUE(store_->modify([](ConfigMap& data) {
        add_pending_decision(data, entry(1));
        add_pending_decision(data, entry(2));
    }));
    store_.reset();
    construct();
    EXPECT_EQ(store_->with_data([](const ConfigMap& data) { return pending_decisions(data); }),
              (std::vector<PendingDecision>{entry(1), entry(2)}));
}

}  // namespace
}  // namespace varto::testing
