#include <string>
#include <vector>

#include "core/config/undo_journal.h"
#include "unit/config/config_test_support.h"

namespace varto::testing {
namespace {

class UndoJournalTest : public ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
    }
    fs::path journal_path() const { return dir() / "undo_history.json"; }
    void set(const char* key, ConfigMap value) {
        store_->modify([&](ConfigMap& data) { data[key] = std::move(value); });
    }
    ConfigMap value(const char* key) const { return store_->get(key, ConfigMap()); }
};

TEST_F(UndoJournalTest, RestoresTheKeptValuesAndAKeyThatWasAbsent) {
    set("strict_mode_rules", ConfigMap::parse(R"({"C:\\a.exe": "allow"})"));
    UndoJournal journal(*store_);
    ASSERT_TRUE(journal.keep("Clear Rules for Mode", {"strict_mode_rules", "no_such_key"}));
    set("strict_mode_rules", ConfigMap::object());
    set("no_such_key", 1);

    const std::optional<UndoStep> step = journal.restore_last();
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->label, "Clear Rules for Mode");
    EXPECT_EQ(value("strict_mode_rules"), ConfigMap::parse(R"({"C:\\a.exe": "allow"})"));
    EXPECT_FALSE(store_->get("no_such_key").has_value());
    EXPECT_EQ(file_payload()["strict_mode_rules"], ConfigMap::parse(R"({"C:\\a.exe": "allow"})")) << "saved";
    EXPECT_FALSE(journal.restore_last().has_value()) << "a step is undone once";
}

TEST_F(UndoJournalTest, KeepsTheNewestFiveAcrossRestarts) {
    {
        UndoJournal journal(*store_);
        for (int i = 1; i <= 6; ++i) {
            set("blocked_domains", ConfigMap::array({"d" + std::to_string(i) + ".com"}));
            ASSERT_TRUE(journal.keep("step " + std::to_string(i), {"blocked_domains"}));
        }
    }
    UndoJournal reopened(*store_);
    std::vector<std::string> labels;
    while (const auto step = reopened.restore_last()) labels.push_back(step->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"step 6", "step 5", "step 4", "step 3", "step 2"}));
    EXPECT_EQ(value("blocked_domains"), ConfigMap::parse(R"(["d2.com"])"));
}

TEST_F(UndoJournalTest, AHistoryChangedOutsideTheProgramIsNotRestored) {
    set("preset_rules", ConfigMap::parse(R"({"C:\\mine.exe": "block"})"));
    UndoJournal journal(*store_);
    ASSERT_TRUE(journal.keep("Apply to Preset Mode", {"preset_rules"}));
    std::string text = read_file(journal_path());
    const auto at = text.find("mine.exe");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "evil.exe");
    write_file(journal_path(), text);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(journal.restore_last().has_value());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[WARN] The undo history was changed outside"),
              std::string::npos);
    EXPECT_EQ(value("preset_rules"), ConfigMap::parse(R"({"C:\\mine.exe": "block"})"));
}

TEST_F(UndoJournalTest, NothingIsWrittenThroughALinkedHistoryFile) {
    const fs::path elsewhere = root_ / "elsewhere.json";
    write_file(elsewhere, "theirs");
    fs::create_symlink(elsewhere, journal_path());
    UndoJournal journal(*store_);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(journal.keep("Remove All Blocks", {"blocked_domains"}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(elsewhere), "theirs");
}

}  // namespace
}  // namespace varto::testing
