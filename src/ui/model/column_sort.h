// The order a list view shows its rows in after a click on a column header: the first
// click on a column sorts by it ascending, the next click on the same column turns the
// order round, a click on another column starts that one ascending.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace varto::ui {

struct ColumnSort {
    std::optional<std::size_t> column{};  // none: the order the rows came in
    bool ascending = true;

    void click(std::size_t clicked);
};

// True when `a` goes before `b`: two whole decimal numbers (PIDs, ports, counts) by
// value, anything else by its text without regard to letter case; equal cells keep
// their order.
bool cell_before(std::string_view a, std::string_view b);

// Puts `rows` in `sort`'s order (stable); `cell(row, column)` gives a row's cell.
template <class Row, class CellOf>
void sort_rows(std::vector<Row>& rows, const ColumnSort& sort, CellOf cell) {
    if (!sort.column) return;
    const std::size_t column = *sort.column;
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return sort.ascending ? cell_before(cell(a, column), cell(b, column))
                              : cell_before(cell(b, column), cell(a, column));
    });
}

}  // namespace varto::ui
