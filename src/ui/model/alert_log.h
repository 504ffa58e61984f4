// The alerts log's bounds and its reader's place: the log holds the newest lines on top
// and never more than a fixed number of them, and a line arriving on top neither pulls
// a reader who scrolled down away from what they read nor hides it from one at the top.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varto::ui {

inline constexpr std::size_t ALERT_LOG_MAX_LINES = 1000;

// The lines a freshly drawn log shows: the first (newest) ones, at most the limit.
std::vector<std::string> newest_alert_lines(std::vector<std::string> lines);

// How many lines at the bottom (the oldest) go when the log holds `line_count`.
std::size_t alert_lines_over_limit(std::size_t line_count);

// The first line in view after `inserted` lines arrived on top of a log whose first
// line in view was `first_visible`: a reader at the top stays there and sees them, one
// scrolled down keeps the same lines in view.
int first_visible_after_insert(int first_visible, int inserted);

}  // namespace varto::ui
