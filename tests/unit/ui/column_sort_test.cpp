/*
 * Checks table sorting in three layers: ColumnSort keeps the clicked column and its direction,
 * cell_before orders two cells, and sort_rows applies both to whole rows through a function that
 * fetches one cell.
 */
#include "ui/model/column_sort.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace varto::ui {
namespace {

using Row = std::array<std::string, 2>;

// The first cells are unique in the test data, so they are enough to show the order of the rows.
std::vector<std::string> firsts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row[0]);
    return out;
}

// Works on its own copy, so each check starts from the same unsorted rows.
std::vector<Row> sorted(std::vector<Row> rows, const ColumnSort& sort) {
    sort_rows(rows, sort, [](const Row& row, std::size_t column) { return row[column]; });
    return rows;
}

TEST(ColumnSort, ClicksChooseTheColumnAndTurnTheOrderRound) {
    ColumnSort sort;
    EXPECT_FALSE(sort.column);
    sort.click(2);
    EXPECT_EQ(sort.column, 2u);
    EXPECT_TRUE(sort.ascending);
    sort.click(2);
    EXPECT_FALSE(sort.ascending);
    sort.click(2);
    EXPECT_TRUE(sort.ascending);
    sort.click(2);
    sort.click(0);  // another column starts ascending, whatever the last one's order
    EXPECT_EQ(sort.column, 0u);
    EXPECT_TRUE(sort.ascending);
}

TEST(ColumnSort, CellOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool before;
    };
    // Equal cells must give false in both directions, as a sort's comparison requires; that also
    // lets equal rows keep their order. "10" goes before "9a" because the text comparison sees 1
    // before 9.
    const Case cases[] = {
        {"9", "10", true},           // numbers by value, not by text
        {"10", "9", false},
        {"007", "7", false},         // equal values: neither goes first
        {"apple.exe", "Banana.exe", true},  // letter case does not count
        {"Banana.exe", "apple.exe", false},
        {"ALLOWED", "allowed", false},
        {"10", "9a", true},          // not both numbers: by text
        {"", "a", true},
    };
    for (const Case& c : cases) EXPECT_EQ(cell_before(c.a, c.b), c.before) << c.a << " / " << c.b;
}

TEST(ColumnSort, RowsFollowTheClickedColumnAndEqualCellsKeepTheirOrder) {
    const std::vector<Row> rows = {{"c", "2"}, {"a", "10"}, {"b", "2"}, {"d", "1"}};
    EXPECT_EQ(firsts(sorted(rows, {})), (std::vector<std::string>{"c", "a", "b", "d"})) << "no column: as they came";
    EXPECT_EQ(firsts(sorted(rows, {0, true})), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(firsts(sorted(rows, {0, false})), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_EQ(firsts(sorted(rows, {1, true})), (std::vector<std::string>{"d", "c", "b", "a"}));
    // Descending is not the ascending result reversed, which would be a, b, c, d. The rows c and b
    // both hold 2 and keep their incoming order, so the comparison has to be turned round, not the
    // finished list.
    EXPECT_EQ(firsts(sorted(rows, {1, false})), (std::vector<std::string>{"a", "c", "b", "d"}));
}

}  // namespace
}  // namespace varto::ui
