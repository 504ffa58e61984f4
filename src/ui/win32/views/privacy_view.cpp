/*
 * Shows the privacy statement as read-only, wrapped text that fills its group box and follows the
 * box's size.
 */
#include "ui/win32/views/privacy_view.h"

#include <algorithm>

#include "ui/model/monitor_sheets.h"

namespace varto::ui {
namespace {

constexpr int PAD = 8;

}  // namespace

void PrivacyView::render(ContentArea& area, const std::string& statement) {
    bind(area);
    box_ = area.add_group(std::string(PRIVACY_VIEW_TITLE));
    if (!box_) return;
    text_ = &area.add<TextArea>();
    text_->create({.parent = box_->hwnd(), .text = statement, .font = area.font(FONT_PRIVACY_TEXT),
                   .background = 0xFFFFFF, .wrap = true, .read_only = true});
    area.on_resize = [this](int, int) {
        if (!shown()) return;
        const RECT inner = box_->inner_rect();
        const int pad = area_->px(PAD);
        // The top margin is half a pad and the others a full one. At a scale of 1, an inner area
        // of 300 by 200 gives a text of 284 by 188.
        text_->set_bounds(inner.left + pad, inner.top + pad / 2,
                          std::max(0, static_cast<int>(inner.right - inner.left) - 2 * pad),
                          std::max(0, static_cast<int>(inner.bottom - inner.top) - pad - pad / 2));
    };
    const SIZE size = area.size();
    // Called by hand for the first layout, as the text has no bounds until the handler runs.
    area.on_resize(size.cx, size.cy);
}

}  // namespace varto::ui
