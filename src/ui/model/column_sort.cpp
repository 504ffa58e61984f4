/*
 * Keeps the column and direction a list is sorted by, and compares two cells by number or by
 * case-folded text.
 */
#include "ui/model/column_sort.h"

#include <cctype>

namespace varto::ui {
namespace {

bool whole_number(std::string_view text) {
    // At most 18 digits, so `number_of` cannot overflow; a longer run of digits is compared as
    // text.
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned long long number_of(std::string_view text) {
    unsigned long long value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// std::tolower is undefined for negative values other than EOF, which a plain char may hold, hence
// the cast.
char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

void ColumnSort::click(std::size_t clicked) {
    if (column == clicked) {
        ascending = !ascending;
        return;
    }
    column = clicked;
    ascending = true;
}

bool cell_before(std::string_view a, std::string_view b) {
    if (whole_number(a) && whole_number(b)) return number_of(a) < number_of(b);
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return folded(x) < folded(y); });
}

}  // namespace varto::ui
