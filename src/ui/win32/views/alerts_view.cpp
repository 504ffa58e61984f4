/*
 * Draws a read-only log of alert lines with an export button, then edits the text control in place
 * as live lines come in. The control itself holds the log: render fills it once, insert_at_top
 * adds and trims lines there, and the export reads its text back. render has to run first, because
 * it binds the area and sets the pointers; the click, resize and insert paths check shown() before
 * they touch a control.
 */
#include "ui/win32/views/alerts_view.h"

#include <algorithm>

#include "ui/model/alert_log.h"
#include "ui/model/monitor_sheets.h"
#include "ui/model/rules_table.h"
#include "ui/win32/dialogs/csv_save.h"

namespace varto::ui {
namespace {

constexpr int PAD = 8;
constexpr int ALERTS_BUTTON_HEIGHT = 28;
constexpr int ALERTS_BUTTON_PADDING = 20;
constexpr FontLook FONT_ALERTS_BUTTON{"Tahoma", 8, false};

}  // namespace

void AlertsView::render(ContentArea& area, const std::vector<std::string>& lines) {
    bind(area);
    box_ = area.add_group(std::string(ALERTS_VIEW_TITLE));
    if (!box_) return;
    std::string text;
    // The last line gets a break too; the line count in insert_at_top depends on it.
    for (const std::string& line : newest_alert_lines(lines)) text += line + "\n";
    alerts_text_ = &area.add<TextArea>();
    alerts_text_->create({.parent = box_->hwnd(), .text = text, .font = area.font(FONT_ALERTS_LOG),
                          .background = 0xFFFFFF, .wrap = false, .read_only = true});
    export_button_ = &area.add<FlatButton>();
    export_button_->create({.parent = box_->hwnd(),
                            .text = std::string(EXPORT_CSV_TEXT),
                            .font = area.font(FONT_ALERTS_BUTTON),
                            .foreground = COLOR_TEXT_MAIN,
                            .background = 0xE1E1E1,
                            .border = ButtonBorder::Raised});
    export_button_->on_click = [this] {
        if (shown()) save_csv(GetAncestor(alerts_text_->hwnd(), GA_ROOT), "alerts-log.csv", alerts_csv(alerts_text_->text()));
    };
    area.on_resize = [this](int, int) {
        if (!shown()) return;
        const RECT inner = box_->inner_rect();
        const int pad = area_->px(PAD);
        const int button_height = area_->px(ALERTS_BUTTON_HEIGHT);
        // Placed from the bottom up. With an unscaled inside running from 0 to 400, the button
        // starts at 364 and the log fills 4 to 356.
        const int button_top = static_cast<int>(inner.bottom) - pad - button_height;
        alerts_text_->set_bounds(inner.left + pad, inner.top + pad / 2,
                                 std::max(0, static_cast<int>(inner.right - inner.left) - 2 * pad),
                                 std::max(0, button_top - pad - static_cast<int>(inner.top) - pad / 2));
        export_button_->set_bounds(inner.left + pad, button_top,
                                   text_width(export_button_->font(), EXPORT_CSV_TEXT) + area_->px(ALERTS_BUTTON_PADDING),
                                   button_height);
    };
    const SIZE size = area.size();
    // Run once by hand, since the controls have no bounds until the handler has run.
    area.on_resize(size.cx, size.cy);
}

void AlertsView::insert_at_top(const std::string& line) {
    if (!shown()) return;
    // Every line ends with a break, after which the control counts one empty line.
    const auto lines_held = [this] { return std::max(0, alerts_text_->line_count() - 1); };
    const int first_visible = alerts_text_->first_visible_line();
    const int before = lines_held();
    alerts_text_->insert_at_top(line + "\n");
    const int after = lines_held();
    // New lines enter at the top, so the oldest are at the bottom: with 503 lines and 3 over, the
    // cut starts at 500.
    if (const std::size_t over = alert_lines_over_limit(static_cast<std::size_t>(after)))
        alerts_text_->remove_lines_from(after - static_cast<int>(over));
    // The shift is the counted growth before trimming, so an alert that itself contains a break
    // moves the view by all its lines.
    alerts_text_->scroll_to_line(first_visible_after_insert(first_visible, after - before));
}

}  // namespace varto::ui
