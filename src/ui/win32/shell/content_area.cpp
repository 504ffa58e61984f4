/*
 * Holds one view's widgets and keeps its titled box fitted to the panel. A panel resize goes to
 * layout(), which places the box first and then calls the view's own on_resize. clear() ends a
 * view: it raises the generation, drops the handler and the box pointer, and only then destroys
 * the widgets.
 */
#include "ui/win32/shell/content_area.h"

#include <algorithm>
#include <vector>

namespace varto::ui {

bool ContentArea::create(HWND parent, int id) {
    if (!panel_.create({.parent = parent, .background = COLOR_MAIN_BG, .border = std::nullopt, .id = id}))
        return false;
    panel_.on_resize = [this](int width, int height) { layout(width, height); };
    return true;
}

SIZE ContentArea::size() const {
    RECT rect{};
    if (panel_.hwnd()) GetClientRect(panel_.hwnd(), &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

GroupBox* ContentArea::add_group(const std::string& title) {
    auto& group = add<GroupBox>();
    if (!group.create({.parent = parent(),
                       .title = title,
                       .title_font = font(FONT_GROUP_TITLE),
                       .background = COLOR_GROUPBOX_BG,
                       .outside = COLOR_MAIN_BG,
                       .id = 0}))
        return nullptr;
    group_ = &group;
    const SIZE area = size();
    layout(area.cx, area.cy);
    return group_;
}

void ContentArea::layout(int width, int height) {
    if (group_) {
        const int margin = px(GROUP_BOX_MARGIN);
        group_->set_bounds(margin, margin, std::max(0, width - 2 * margin), std::max(0, height - 2 * margin));
    }
    if (on_resize) on_resize(width, height);
}

void ContentArea::clear() {
    ++generation_;
    // Dropped before the widgets go, so a resize during the teardown cannot reach a handler or a
    // box that belongs to them.
    on_resize = nullptr;
    group_ = nullptr;
    // Newest first: a child goes before the box that holds it.
    while (!widgets_.empty()) widgets_.pop_back();
    // Anything a view created without `add` goes too.
    if (panel_.hwnd()) {
        // Collected first, since GW_HWNDNEXT cannot go on from a child that has been destroyed.
        std::vector<HWND> left;
        for (HWND child = GetWindow(panel_.hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            left.push_back(child);
        for (HWND child : left) DestroyWindow(child);
    }
}

}  // namespace varto::ui
