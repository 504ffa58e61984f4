#include "ui/model/alert_log.h"

namespace varto::ui {

std::vector<std::string> newest_alert_lines(std::vector<std::string> lines) {
    if (lines.size() > ALERT_LOG_MAX_LINES) lines.resize(ALERT_LOG_MAX_LINES);
    return lines;
}

std::size_t alert_lines_over_limit(std::size_t line_count) {
    return line_count > ALERT_LOG_MAX_LINES ? line_count - ALERT_LOG_MAX_LINES : 0;
}

int first_visible_after_insert(int first_visible, int inserted) {
    if (first_visible <= 0) return 0;
    return first_visible + (inserted > 0 ? inserted : 0);
}

}  // namespace varto::ui
