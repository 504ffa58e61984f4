/*
 * Draws the status sheet as label and value pairs inside a group box and later changes only the
 * values. `render` creates the controls and remembers them in `rows_`; `update` and `layout` then
 * work on those pairs while the view is shown.
 */
#include "ui/win32/views/overview_view.h"

#include <algorithm>

namespace varto::ui {
namespace {

constexpr int PAD = 12;
constexpr int ROW_HEIGHT = 22;

}  // namespace

void OverviewView::render(ContentArea& area, const std::vector<OverviewRow>& rows) {
    bind(area);
    // The pairs point to controls of the previous drawing and must not be laid out or updated
    // again.
    rows_.clear();
    box_ = area.add_group(std::string(OVERVIEW_VIEW_TITLE));
    if (!box_) return;
    for (const OverviewRow& row : rows) {
        Label& label = area.add<Label>();
        label.create({.parent = box_->hwnd(), .text = row.label, .font = area.font(FONT_OVERVIEW_LABEL),
                      .foreground = COLOR_TEXT_MAIN, .background = COLOR_GROUPBOX_BG});
        Label& value = area.add<Label>();
        value.create({.parent = box_->hwnd(), .text = row.value, .font = area.font(FONT_OVERVIEW_VALUE),
                      .foreground = OVERVIEW_VALUE_FG, .background = COLOR_GROUPBOX_BG});
        rows_.emplace_back(&label, &value);
    }
    area.on_resize = [this](int, int) { layout(); };
    layout();
}

void OverviewView::update(const std::vector<OverviewRow>& rows) {
    // Values are matched by position alone, so a list of another length is ignored whole.
    if (!shown() || rows.size() != rows_.size()) return;
    for (std::size_t i = 0; i < rows.size(); ++i) rows_[i].second->set_text(rows[i].value);
}

void OverviewView::layout() {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = box_->inner_rect();
    const int left = inner.left + px(PAD);
    const int label_width = text_width_in_chars(area_->font(FONT_OVERVIEW_LABEL), OVERVIEW_LABEL_CHARS);
    const int value_left = left + label_width;
    // A box too narrow for the label column gives width 0, not a negative one.
    const int value_width = std::max(0, static_cast<int>(inner.right) - value_left - px(PAD));
    // At a scale of 1 and an inner top of 20, the rows start at 26, 48 and 70.
    int y = inner.top + px(PAD / 2);
    for (const auto& [label, value] : rows_) {
        label->set_bounds(left, y, label_width, px(ROW_HEIGHT));
        value->set_bounds(value_left, y, value_width, px(ROW_HEIGHT));
        y += px(ROW_HEIGHT);
    }
}

}  // namespace varto::ui
