/*
 * Checks the rules of an alert list that holds its newest line at index 0: it is cut to 1000 lines
 * at the far end, the excess is counted, and the first visible row is moved when lines arrive on
 * top.
 */
#include "ui/model/alert_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varto::ui {
namespace {

// Each line carries its index, so the front and back of a result show which end was cut.
std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST(AlertLog, KeepsTheNewestThousandLines) {
    EXPECT_EQ(newest_alert_lines(numbered(999)).size(), 999u);
    EXPECT_EQ(newest_alert_lines(numbered(1000)), numbered(1000));
    // One line too many: index 1000, the last, has to go.
    const std::vector<std::string> capped = newest_alert_lines(numbered(1001));
    ASSERT_EQ(capped.size(), 1000u);
    EXPECT_EQ(capped.front(), "line 0") << "the newest line is on top and stays";
    EXPECT_EQ(capped.back(), "line 999") << "the oldest line went";
    EXPECT_TRUE(newest_alert_lines({}).empty());
}

TEST(AlertLog, LinesOverTheLimit) {
    EXPECT_EQ(alert_lines_over_limit(0), 0u);
    EXPECT_EQ(alert_lines_over_limit(1000), 0u);
    EXPECT_EQ(alert_lines_over_limit(1001), 1u);
    EXPECT_EQ(alert_lines_over_limit(1003), 3u);
}

TEST(AlertLog, TheReaderKeepsTheirPlace) {
    struct Case {
        int first_visible;
        int inserted;
        int after;
    };
    // Row 0 stays put however many lines arrive; any other row moves by the inserted count, as in
    // 40 + 2 = 42.
    const Case cases[] = {
        {0, 1, 0},    // at the top: the new line comes into view
        {0, 3, 0},
        {1, 1, 2},    // scrolled down: the same lines stay in view
        {40, 2, 42},
        {40, 0, 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_visible_after_insert(c.first_visible, c.inserted), c.after)
            << c.first_visible << " + " << c.inserted;
}

}  // namespace
}  // namespace varto::ui
