// The comparison of what the firewall holds with what the mode requires, and the
// watcher's handling of what it finds (restore, report, stop after too many).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/firewall/firewall_comparison.h"
#include "core/firewall/firewall_watcher.h"
#include "fakes/fake_firewall_store.h"
#include "unit/defense/defense_fakes.h"

namespace varto::testing {
namespace comparison_test {

// Drives two layers with hand-made firewall data. The first tests pass stored rule texts and
// profile values through read_stored_firewall and compare_firewall, and check the findings and the
// alert lines made from them. The later ones run a FirewallWatcher between a fake store, a
// ScriptedFirewall and a clock moved by hand: check_now compares once, restores what belongs to
// the mode and hands its alert lines over as one burst. sample_expectation and matching_store
// describe the same state, so a finding comes only from what a test changes.
constexpr const char* BLOCKED = "C:\\Apps\\Bad.exe";

// Sandbox-like: the kill switch both ways, a blocked program, every profile on with
// both defaults blocking.
FirewallExpectation sample_expectation() {
    FirewallExpectation expected;
    expected.rules = {
        {"PelmorFirewall_Killswitch_Out", RuleDirection::Outbound, RuleAction::Block, "", "add ks out"},
        {"PelmorFirewall_Killswitch_In", RuleDirection::Inbound, RuleAction::Block, "", "add ks in"},
        {"PelmorFirewall_Block_Bad_1", RuleDirection::Outbound, RuleAction::Block, BLOCKED, "add bad"},
    };
    expected.profiles = ProfileSettings{true, true, true};
    // The epoch tells one application of a mode from another; ScriptedFirewall::restore checks
    // that the watcher passes back this same number.
    expected.epoch = 7;
    return expected;
}

const std::string KS_OUT = "v2.30|Action=Block|Active=TRUE|Dir=Out|Name=PelmorFirewall_Killswitch_Out|";
const std::string KS_IN = "v2.30|Action=Block|Active=TRUE|Dir=In|Name=PelmorFirewall_Killswitch_In|";
const std::string BAD = "v2.30|Action=Block|Active=TRUE|Dir=Out|App=C:\\Apps\\Bad.exe|Name=PelmorFirewall_Block_Bad_1|";

FirewallStoreContents matching_store() {
    FirewallStoreContents contents;
    contents.rule_texts = {KS_OUT, KS_IN, BAD};
    // Three values per profile: firewall on, default inbound action, default outbound action, with
    // 1 for on or block. The entries are domain, private and public in that order, as the cases
    // below show by changing one value each.
    for (auto& profile : contents.profiles) profile = {1u, 1u, 1u};
    return contents;
}

struct ComparisonCase {
    const char* what;
    std::vector<std::string> rules;
    std::vector<StoredProfileValues> profiles;  // empty: all as the mode set them
    std::vector<std::tuple<FindingKind, std::string, std::string>> findings;  // kind, subject, detail
};

TEST(FirewallComparison, FindsEachKindOfChange) {
    // A good rule does not excuse a second one of the same name: the extra allowing one gives
    // RuleAltered with "action". Program paths match whatever their letter case, yet the detail
    // keeps the stored spelling, so C:\APPS\bad.exe is reported as written. A foreign rule is a
    // finding when it is active, allows, and names the blocked program in one of its App fields;
    // Good.exe and the disabled rule give nothing.
    const std::vector<ComparisonCase> cases = {
        {"as set", {KS_OUT, KS_IN, BAD}, {}, {}},
        {"program path in another letter case", {KS_OUT, KS_IN,
          "v2.30|Action=Block|Active=TRUE|Dir=Out|App=c:\\apps\\BAD.EXE|Name=PelmorFirewall_Block_Bad_1|"}, {}, {}},
        {"rule deleted", {KS_IN, BAD}, {}, {{FindingKind::RuleMissing, "PelmorFirewall_Killswitch_Out", ""}}},
        {"rule disabled", {"v2.30|Action=Block|Active=FALSE|Dir=Out|Name=PelmorFirewall_Killswitch_Out|", KS_IN, BAD}, {},
         {{FindingKind::RuleDisabled, "PelmorFirewall_Killswitch_Out", ""}}},
        {"program path altered", {KS_OUT, KS_IN,
          "v2.30|Action=Block|Active=TRUE|Dir=Out|App=C:\\Apps\\Other.exe|Name=PelmorFirewall_Block_Bad_1|"}, {},
         {{FindingKind::RuleAltered, "PelmorFirewall_Block_Bad_1", "program path"}}},
        {"action altered", {"v2.30|Action=Allow|Active=TRUE|Dir=Out|Name=PelmorFirewall_Killswitch_Out|", KS_IN, BAD}, {},
         {{FindingKind::RuleAltered, "PelmorFirewall_Killswitch_Out", "action"}}},
        {"direction altered", {KS_OUT, "v2.30|Action=Block|Active=TRUE|Dir=Out|Name=PelmorFirewall_Killswitch_In|", BAD}, {},
         {{FindingKind::RuleAltered, "PelmorFirewall_Killswitch_In", "direction"}}},
        {"a second rule of our name allows", {KS_OUT, KS_IN, BAD,
          "v2.30|Action=Allow|Active=TRUE|Dir=Out|Name=PelmorFirewall_Killswitch_Out|"}, {},
         {{FindingKind::RuleAltered, "PelmorFirewall_Killswitch_Out", "action"}}},
        // Bug pinned: a text naming itself twice must not pass as ours.
        {"a field given twice", {"v2.30|Action=Block|Active=TRUE|Dir=Out|Name=PelmorFirewall_Killswitch_Out|Action=Allow|",
          KS_IN, BAD}, {}, {{FindingKind::RuleAltered, "PelmorFirewall_Killswitch_Out", "fields"}}},
        {"foreign allow rule for the blocked program", {KS_OUT, KS_IN, BAD,
          "v2.30|Action=Allow|Active=TRUE|Dir=Out|App=C:\\APPS\\bad.exe|Name=Helper|"}, {},
         {{FindingKind::ForeignAllow, "Helper", "C:\\APPS\\bad.exe"}}},
        {"foreign allow rule hiding the program in a second App field", {KS_OUT, KS_IN, BAD,
          "v2.30|Action=Allow|Active=TRUE|Dir=Out|App=C:\\Apps\\Bad.exe|Name=Helper|App=C:\\x.exe|"}, {},
         {{FindingKind::ForeignAllow, "Helper", "C:\\Apps\\Bad.exe"}}},
        {"foreign allow rule for another program", {KS_OUT, KS_IN, BAD,
          "v2.30|Action=Allow|Active=TRUE|Dir=Out|App=C:\\Apps\\Good.exe|Name=Helper|"}, {}, {}},
        {"disabled foreign allow rule", {KS_OUT, KS_IN, BAD,
          "v2.30|Action=Allow|Active=FALSE|Dir=Out|App=C:\\Apps\\Bad.exe|Name=Helper|"}, {}, {}},
        {"profile off", {KS_OUT, KS_IN, BAD}, {{0u, 1u, 1u}, {1u, 1u, 1u}, {1u, 1u, 1u}},
         {{FindingKind::ProfileOff, "domain", ""}}},
        {"default outbound changed", {KS_OUT, KS_IN, BAD}, {{1u, 1u, 1u}, {1u, 1u, 1u}, {1u, 1u, 0u}},
         {{FindingKind::OutboundChanged, "public", "allow"}}},
        {"default inbound changed", {KS_OUT, KS_IN, BAD}, {{1u, 1u, 1u}, {1u, 0u, 1u}, {1u, 1u, 1u}},
         {{FindingKind::InboundChanged, "private", "allow"}}},
        {"values not there are Windows' defaults", {KS_OUT, KS_IN, BAD}, {{}, {}, {}}, {}},
    };
    for (const ComparisonCase& row : cases) {
        FirewallStoreContents contents = matching_store();
        contents.rule_texts = row.rules;
        for (std::size_t i = 0; i < row.profiles.size(); ++i) contents.profiles[i] = row.profiles[i];
        const std::vector<Finding> findings = compare_firewall(sample_expectation(), read_stored_firewall(contents));
        // Each finding is cut down to kind, subject and detail, the parts the table states.
        // Comparing whole vectors then makes an extra finding fail the row as surely as an absent
        // one.
        std::vector<std::tuple<FindingKind, std::string, std::string>> got;
        for (const Finding& finding : findings) got.emplace_back(finding.kind, finding.subject, finding.detail);
        EXPECT_EQ(got, row.findings) << row.what;
    }
}

TEST(FirewallComparison, NothingIsExpectedWhileNoModeIsInForce) {
    FirewallStoreContents contents;
    // Every profile is off with both defaults allowing. A default FirewallExpectation asks for no
    // rules and no profile settings, so even this store yields no finding.
    for (auto& profile : contents.profiles) profile = {0u, 0u, 0u};
    EXPECT_TRUE(compare_firewall(FirewallExpectation{}, read_stored_firewall(contents)).empty());
}

TEST(FirewallComparison, LinesNameWhatChangedAndWhatWasDone) {
    const Finding deleted{.kind = FindingKind::RuleMissing, .subject = "PelmorFirewall_Killswitch_Out"};
    EXPECT_EQ(finding_line(deleted, FindingOutcome::Restored),
              "[SECURITY ALERT] Firewall changed outside Varto Firewall: rule PelmorFirewall_Killswitch_Out deleted; "
              "restored.");
    EXPECT_EQ(stopped_restoring_line(deleted),
              "[SECURITY ALERT] Another program keeps changing rule PelmorFirewall_Killswitch_Out; Varto Firewall "
              "stopped restoring it.");
    const Finding foreign{.kind = FindingKind::ForeignAllow, .subject = "Helper", .detail = BLOCKED};
    EXPECT_EQ(finding_line(foreign, FindingOutcome::Reported),
              "[SECURITY ALERT] Firewall changed outside Varto Firewall: allow rule Helper added for blocked program "
              "C:\\Apps\\Bad.exe; left in place.");
    const Finding off{.kind = FindingKind::ProfileOff, .subject = "public", .profile = FirewallProfile::Public};
    EXPECT_EQ(stopped_restoring_line(off),
              "[SECURITY ALERT] Another program keeps changing the public profile; Varto Firewall stopped restoring it.");
}

// --- the watcher ---------------------------------------------------------------------------

class ScriptedFirewall : public WatchedFirewall {
public:
    FirewallExpectation expectation() override { return expected; }
    OwnChangeStamp own_change_stamp() override {
        // The stamp is copied before ended is raised, so the caller gets the old number and its
        // next call sees a higher one. To the watcher this looks like a change of ours that
        // finished while it was reading the store.
        OwnChangeStamp now = stamp;
        if (change_during_read) stamp.ended++;
        return now;
    }
    bool restore(const Finding& finding, std::uint64_t epoch) override {
        // Only records the subject and reports success. The store is left as it was, so the same
        // difference is found again at the next check_now unless a test puts in other contents.
        restored.push_back(finding.subject);
        EXPECT_EQ(epoch, expected.epoch);
        return true;
    }

    FirewallExpectation expected = sample_expectation();
    OwnChangeStamp stamp;
    bool change_during_read = false;
    std::vector<std::string> restored;
};

struct WatcherFixture : ::testing::Test {
    FakeFirewallStore store;
    ScriptedFirewall firewall;
    FakeClock clock;
    std::vector<std::vector<std::string>> bursts;
    FirewallWatcher watcher{store, firewall, clock,
                            {.burst = [this](const std::vector<std::string>& lines) { bursts.push_back(lines); }}};

    // The kill switch deleted `times` times, 10 s apart, each restored in between.
    void delete_kill_switch(int times) {
        FirewallStoreContents without = matching_store();
        without.rule_texts = {KS_IN, BAD};
        // The clock moves after each check, so with times = 4 the checks fall at 0, 10, 20 and 30
        // s from the first. A failed ASSERT leaves only this helper, not the test that called it.
        for (int i = 0; i < times; ++i) {
            store.set_contents(without);
            ASSERT_TRUE(watcher.check_now());
            clock.time = clock.time + 10.0;
        }
    }
};

TEST_F(WatcherFixture, RestoresOursAndReportsOneBurst) {
    FirewallStoreContents contents = matching_store();
    contents.rule_texts = {KS_IN, BAD, "v2.30|Action=Allow|Active=TRUE|Dir=Out|App=C:\\Apps\\Bad.exe|Name=Helper|"};
    contents.profiles[0].enable_firewall = 0u;
    store.set_contents(contents);
    ASSERT_TRUE(watcher.check_now());
    // Two restorings for three findings: Helper is not a rule of the mode, so it is reported and
    // left, while the missing rule and the domain profile are made again, the rule first.
    EXPECT_EQ(firewall.restored, (std::vector<std::string>{"PelmorFirewall_Killswitch_Out", "domain"}));
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].size(), 3u);
    EXPECT_EQ(watcher.status().restored, 2u);
    // The foreign rule is news once, not at every comparison while it stays.
    ASSERT_TRUE(watcher.check_now());
    ASSERT_EQ(bursts.size(), 2u);
    // The scripted restore changed nothing in the store, so the deleted rule and the domain
    // profile are found a second time and make up these two lines.
    EXPECT_EQ(bursts[1].size(), 2u);
}

TEST_F(WatcherFixture, NothingFoundNothingSaid) {
    store.set_contents(matching_store());
    ASSERT_TRUE(watcher.check_now());
    EXPECT_TRUE(bursts.empty());
    EXPECT_EQ(firewall_as_set_text(watcher.status()), "matches the mode");
}

TEST_F(WatcherFixture, ThreeChangesInAMinuteAreAllRestored) {
    delete_kill_switch(3);
    EXPECT_EQ(firewall.restored.size(), 3u);
    EXPECT_TRUE(watcher.status().stopped.empty());
    EXPECT_EQ(firewall_as_set_text(watcher.status()), "3 differences found and restored since start");
}

TEST_F(WatcherFixture, TheFourthChangeInAMinuteStopsTheRestoringWithOneMessage) {
    // Checks fall at 0, 10, 20, 30, 40 and 50 s. The first three are restored with a burst each,
    // the one at 30 s gives the stop message, and the last two pass in silence: three restorings,
    // four bursts.
    delete_kill_switch(6);
    EXPECT_EQ(firewall.restored.size(), 3u);
    ASSERT_EQ(bursts.size(), 4u);  // nothing more said after the message
    EXPECT_EQ(bursts[3], (std::vector<std::string>{
                             "[SECURITY ALERT] Another program keeps changing rule PelmorFirewall_Killswitch_Out; "
                             "Varto Firewall stopped restoring it."}));
    EXPECT_EQ(watcher.status().stopped, (std::vector<std::string>{"rule PelmorFirewall_Killswitch_Out"}));
    // Re-applying the mode makes the rule ours to keep again.
    firewall.expected.epoch = 8;
    // This check comes 60 s after the first, with the changes at 10 to 50 s still less than a
    // minute old, so it is the new epoch that lifts the stop and not the passing of time.
    delete_kill_switch(1);
    EXPECT_EQ(firewall.restored.size(), 4u);
    EXPECT_TRUE(watcher.status().stopped.empty());
}

TEST_F(WatcherFixture, ChangesSpreadOverMoreThanAMinuteAreAllRestored) {
    FirewallStoreContents without = matching_store();
    without.rule_texts = {KS_IN, BAD};
    for (int i = 0; i < 5; ++i) {
        store.set_contents(without);
        ASSERT_TRUE(watcher.check_now());
        // Checks fall at 0, 20, 40, 60 and 80 s. At 60 s the first change is exactly a minute old
        // and no longer counts, which leaves three in the window and stays within the limit.
        clock.time = clock.time + 20.0;  // four changes span 60 s
    }
    EXPECT_EQ(firewall.restored.size(), 5u);
}

TEST_F(WatcherFixture, AComparisonDuringAChangeOfOursIsDropped) {
    FirewallStoreContents without = matching_store();
    without.rule_texts = {KS_IN, BAD};
    store.set_contents(without);
    // The rule is missing from the store for both checks, so the empty lists at the end show that
    // a real difference was dropped: first because a change is running, then because ended moved
    // between two readings of the stamp.
    firewall.stamp.running = true;
    EXPECT_FALSE(watcher.check_now());
    firewall.stamp.running = false;
    firewall.change_during_read = true;
    EXPECT_FALSE(watcher.check_now());
    EXPECT_TRUE(firewall.restored.empty());
    EXPECT_TRUE(bursts.empty());
}

}  // namespace comparison_test
}  // namespace varto::testing
