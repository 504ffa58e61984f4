#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/model/live_table.h"
#include "ui/model/monitor_sheets.h"
#include "ui/model/rules_table.h"

namespace varto::ui {
namespace {

TEST(TableCsv, RulesAsShownWithTheirHeadings) {
    const std::vector<DecisionRecord> rows = {
        {"a,b.exe", "C:\\x\\a,b.exe", "strict", "Strict", "ALLOWED", "Prompt Decision"},
        {"Jos\xC3\xA9.exe", "C:\\Jos\xC3\xA9.exe", "preset", "Preset", "BLOCKED", "Checklist"}};
    EXPECT_EQ(rules_csv(rows),
              "\xEF\xBB\xBF" "Application,Mode,Permission,Executable Path,Rule Origin\r\n"
              "\"a,b.exe\",Strict,ALLOWED,\"C:\\x\\a,b.exe\",Prompt Decision\r\n"
              "Jos\xC3\xA9.exe,Preset,BLOCKED,C:\\Jos\xC3\xA9.exe,Checklist\r\n");
}

TEST(TableCsv, LiveRowsKeepEveryColumn) {
    LiveRow row;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = "c" + std::to_string(i);
    row[0] = "say \"hi\"";
    const std::string csv = live_csv({row});
    std::string header = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < LIVE_COLUMNS.size(); ++i) header += (i ? "," : "") + std::string(LIVE_COLUMNS[i].heading);
    ASSERT_TRUE(csv.starts_with(header + "\r\n")) << csv;
    EXPECT_TRUE(csv.substr(header.size() + 2).starts_with("\"say \"\"hi\"\"\",c1,")) << csv;
}

TEST(TableCsv, AlertsOneEntryPerShownLine) {
    EXPECT_EQ(alerts_csv("[12:00] blocked a, b\r\n\r\nsecond \"line\"\n"),
              "\xEF\xBB\xBF" "Log Entry\r\n\"[12:00] blocked a, b\"\r\n\"second \"\"line\"\"\"\r\n");
}

}  // namespace
}  // namespace varto::ui
