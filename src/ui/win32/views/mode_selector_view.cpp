/*
 * Draws two boxes, one under the other: mode buttons beside the current mode's texts and badge,
 * and two lock radios beside their texts and a button. Clicks go out through actions_;
 * refresh_slider reads the mode, its enforcement and the lock state back from app_ and updates the
 * controls. render creates the controls, then runs layout, then refresh_slider, which lays out
 * once more for the new badge text. Every control must exist before layout runs, since layout
 * checks only shown().
 */
#include "ui/win32/views/mode_selector_view.h"

#include <algorithm>

#include "ui/model/mode_selector.h"

namespace varto::ui {
namespace {

// Layout at 96 DPI.
constexpr int BOX_GAP = 10;
constexpr int INNER_PAD = 6;
constexpr int TEXT_GAP = 16;
constexpr int TITLE_HEIGHT = 22;
// A fixed height for the wrapped description, so the badge below stays in place when the mode's
// text changes length.
constexpr int DESCRIPTION_HEIGHT = 72;
constexpr int BADGE_HEIGHT = 24;
constexpr int RADIO_HEIGHT = 22;
constexpr int CUSTOM_HEIGHT = 24;
constexpr int BADGE_PADDING = 14;

}  // namespace

void ModeSelectorView::render(ContentArea& area) {
    bind(area);
    // The entries point at buttons of an earlier drawing and must not be used once the view is
    // drawn anew.
    slider_buttons_.clear();
    const HWND parent = area.parent();

    box_pc_ = &area.add<GroupBox>();
    box_pc_->create({.parent = parent, .title = std::string(PROGRAM_CONTROL_BOX_TITLE),
                     .title_font = area.font(FONT_GROUP_TITLE)});
    slider_panel_ = &area.add<Panel>();
    slider_panel_->create({.parent = box_pc_->hwnd(), .background = SLIDER_PANEL_BG, .border = SLIDER_PANEL_BORDER});
    for (const ModeTexts& texts : slider_modes()) {
        // An owned copy, because the click handler captures it and runs long after this loop has
        // ended.
        const std::string mode(texts.mode);
        FlatButton& button = area.add<FlatButton>();
        // Created without text or colors; refresh_slider supplies both at the end of render, as it
        // does for the title, description and badge texts.
        button.create({.parent = slider_panel_->hwnd(),
                       .font = area.font(FONT_SLIDER_BUTTON),
                       .align = Align::Left,
                       .padding = area.px(8)});
        button.on_click = [this, mode] { actions_.select(mode); };
        slider_buttons_[mode] = &button;
    }
    lbl_mode_title_ = &area.add<Label>();
    lbl_mode_title_->create({.parent = box_pc_->hwnd(), .font = area.font(FONT_MODE_TITLE),
                             .foreground = COLOR_TEXT_MAIN, .background = COLOR_GROUPBOX_BG});
    lbl_mode_desc_ = &area.add<Label>();
    lbl_mode_desc_->create({.parent = box_pc_->hwnd(), .font = area.font(FONT_MODE_DESCRIPTION),
                            .foreground = MODE_DESCRIPTION_FG, .background = COLOR_GROUPBOX_BG, .wrap = true});
    lbl_mode_status_ = &area.add<Label>();
    lbl_mode_status_->create({.parent = box_pc_->hwnd(), .font = area.font(FONT_MODE_STATUS),
                              .foreground = MODE_STATUS_FG, .background = MODE_STATUS_BG, .align = Align::Center,
                              .framed = true});

    // Read once, so that the radios, the title and the description agree within one drawing.
    const bool locked = app_.auto_lock_active();
    box_lock_ = &area.add<GroupBox>();
    box_lock_->create({.parent = parent, .title = std::string(AUTOMATIC_LOCK_BOX_TITLE),
                       .title_font = area.font(FONT_GROUP_TITLE)});
    lock_panel_ = &area.add<Panel>();
    lock_panel_->create({.parent = box_lock_->hwnd(), .background = COLOR_GROUPBOX_BG, .border = SLIDER_PANEL_BORDER});
    radio_lock_on_ = &area.add<RadioButton>();
    // Only the first radio starts a group; the second joins it, which makes the two one choice.
    radio_lock_on_->create({.base = {.parent = lock_panel_->hwnd(), .text = std::string(LOCK_ON_TEXT),
                                     .font = area.font(FONT_LOCK_RADIO), .checked = locked},
                            .starts_group = true});
    // Each radio reports the state it stands for and ignores the flag passed to it.
    radio_lock_on_->on_toggle = [this](bool) { actions_.lock_toggled(true); };
    radio_lock_off_ = &area.add<RadioButton>();
    radio_lock_off_->create({.base = {.parent = lock_panel_->hwnd(), .text = std::string(LOCK_OFF_TEXT),
                                      .font = area.font(FONT_LOCK_RADIO), .checked = !locked}});
    radio_lock_off_->on_toggle = [this](bool) { actions_.lock_toggled(false); };
    // Chosen when the view is drawn; only the radios follow later switches.
    lbl_lock_title_ = &area.add<Label>();
    lbl_lock_title_->create({.parent = box_lock_->hwnd(), .text = std::string(lock_title(locked)),
                             .font = area.font(FONT_LOCK_TITLE), .background = COLOR_GROUPBOX_BG});
    lbl_lock_desc_ = &area.add<Label>();
    lbl_lock_desc_->create({.parent = box_lock_->hwnd(), .text = std::string(lock_description(locked)),
                            .font = area.font(FONT_LOCK_DESCRIPTION), .foreground = MODE_DESCRIPTION_FG,
                            .background = COLOR_GROUPBOX_BG, .wrap = true});
    custom_button_ = &area.add<FlatButton>();
    custom_button_->create({.parent = box_lock_->hwnd(), .text = std::string(CUSTOM_BUTTON_TEXT),
                            .font = area.font(FONT_CUSTOM_BUTTON), .foreground = COLOR_TEXT_MAIN,
                            .background = CUSTOM_BUTTON_BG, .border = ButtonBorder::Raised});
    custom_button_->on_click = [this] { actions_.custom_lock(); };

    area.on_resize = [this](int width, int height) { layout(width, height); };
    const SIZE size = area.size();
    layout(size.cx, size.cy);
    // Comes last because it writes to the buttons, labels and radios made above.
    refresh_slider();
}

// Places both boxes from the top down with fixed, scaled heights. Only the width responds to the
// window, which is why the height goes unused. It may run any number of times, and has to run
// again whenever the badge's text changes.
void ModeSelectorView::layout(int width, int /*height*/) {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const int box_width = std::max(0, width - 2 * px(BOX_GAP));

    // Both boxes are as tall as their contents need; the title's height comes first.
    box_pc_->set_bounds(px(BOX_GAP), px(BOX_GAP), box_width, px(SLIDER_PANEL_HEIGHT + 40));
    // Read after the box has its new bounds, since everything inside is placed from this
    // rectangle.
    RECT inner = box_pc_->inner_rect();
    const int panel_left = inner.left + px(INNER_PAD);
    const int panel_top = inner.top + px(INNER_PAD);
    slider_panel_->set_bounds(panel_left, panel_top, px(SLIDER_PANEL_WIDTH), px(SLIDER_PANEL_HEIGHT));
    // The buttons share the panel's inside; the rounding goes to the last one.
    const int inside = px(SLIDER_PANEL_HEIGHT) - 2;
    const int count = static_cast<int>(slider_modes().size());
    for (int i = 0; i < count; ++i) {
        // Both edges are computed from the whole height, so one button's bottom is the next one's
        // top and no gap builds up. With 298 inside and 5 buttons, the tops are 1, 60, 120, 179
        // and 239 and the last bottom is 299, which gives heights of 59, 60, 59, 60 and 60.
        const int top = 1 + inside * i / count;
        const int bottom = 1 + inside * (i + 1) / count;
        // The lookup relies on render having filled the map from the same slider_modes(); for a
        // missing mode, operator[] would insert a null pointer and the call would go through it.
        slider_buttons_[std::string(slider_modes()[i].mode)]->set_bounds(1, top, px(SLIDER_PANEL_WIDTH) - 2,
                                                                         bottom - top);
    }
    const int text_left = panel_left + px(SLIDER_PANEL_WIDTH) + px(TEXT_GAP);
    // Limited by the wrap width and by the room left in the box, and not below zero. min<int> is
    // spelled out because inner.right is a LONG.
    const int text_width = std::max(0, std::min<int>(px(MODE_DESCRIPTION_WRAP), inner.right - text_left));
    lbl_mode_title_->set_bounds(text_left, panel_top + px(8), text_width, px(TITLE_HEIGHT));
    lbl_mode_desc_->set_bounds(text_left, panel_top + px(8 + TITLE_HEIGHT + 6), text_width, px(DESCRIPTION_HEIGHT));
    // The badge is sized from the length of its text plus padding, but gets no wider than the text
    // column.
    const int badge_width = std::min(text_width, text_width_in_chars(area_->font(FONT_MODE_STATUS),
                                                                     static_cast<int>(lbl_mode_status_->text().size())) +
                                                     px(BADGE_PADDING));
    // The offsets are summed before scaling: 8 + 22 + 6 + 72 + 8 puts the badge 116 unscaled
    // pixels below the panel's top.
    lbl_mode_status_->set_bounds(text_left, panel_top + px(8 + TITLE_HEIGHT + 6 + DESCRIPTION_HEIGHT + 8), badge_width,
                                 px(BADGE_HEIGHT));

    // Repeats the first box's top and height as separately scaled terms, so that rounding matches
    // and the gap stays exactly one px(BOX_GAP).
    const int lock_top = px(BOX_GAP) + px(SLIDER_PANEL_HEIGHT + 40) + px(BOX_GAP);
    box_lock_->set_bounds(px(BOX_GAP), lock_top, box_width, px(LOCK_BOX_HEIGHT + 48));
    inner = box_lock_->inner_rect();
    const int lock_left = inner.left + px(INNER_PAD);
    const int lock_top_inner = inner.top + px(INNER_PAD);
    lock_panel_->set_bounds(lock_left, lock_top_inner, px(LOCK_BOX_WIDTH), px(LOCK_BOX_HEIGHT));
    // The radios are children of lock_panel_, so their positions count from its corner: the first
    // at 12, the second at 12 + 22 + 8 = 42.
    radio_lock_on_->set_bounds(px(12), px(12), px(LOCK_BOX_WIDTH - 24), px(RADIO_HEIGHT));
    radio_lock_off_->set_bounds(px(12), px(12 + RADIO_HEIGHT + 8), px(LOCK_BOX_WIDTH - 24), px(RADIO_HEIGHT));
    const int lock_text_left = lock_left + px(LOCK_BOX_WIDTH) + px(TEXT_GAP);
    const HFONT custom_font = area_->font(FONT_CUSTOM_BUTTON);
    const int custom_width = text_width_in_chars(custom_font, CUSTOM_BUTTON_CHARS) + px(8);
    // The button's width is reserved first and the texts get the rest. With a right edge of 600,
    // texts starting at 250 and a button 120 wide, 600 - 250 - 120 - 8 leaves 222.
    const int lock_text_width = std::max(0, static_cast<int>(inner.right) - lock_text_left - custom_width - px(8));
    lbl_lock_title_->set_bounds(lock_text_left, lock_top_inner + px(8), lock_text_width, px(TITLE_HEIGHT));
    lbl_lock_desc_->set_bounds(lock_text_left, lock_top_inner + px(8 + TITLE_HEIGHT + 4), lock_text_width, px(36));
    // Anchored to the lower right corner of the box, so it moves with the window's width.
    custom_button_->set_bounds(inner.right - custom_width - px(INNER_PAD), inner.bottom - px(CUSTOM_HEIGHT + INNER_PAD),
                               custom_width, px(CUSTOM_HEIGHT));
}

// Updates the existing controls in place, so it can be called after every change of mode or
// enforcement without drawing the view again.
void ModeSelectorView::refresh_slider() {
    if (!shown()) return;
    const std::string& current = app_.current_mode();
    for (const auto& [mode, button] : slider_buttons_) {
        // Every button is restyled, not just the current one, so that the previously chosen button
        // loses its pressed look.
        const ButtonLook look = slider_button_look(mode, current);
        button->set_text(look.text);
        button->set_colors(look.foreground, look.background, look.pressed_foreground, look.pressed_background,
                           look.border);
        button->set_button_font(area_->font(look.font));
    }
    const ModeTexts texts = mode_texts(current);
    lbl_mode_title_->set_text(texts.title);
    lbl_mode_desc_->set_text(texts.description);
    // The badge depends on the enforcement as well as the mode, so it can change while the mode
    // stays the same.
    const StatusBadge badge = status_badge(current, app_.mode_enforcement());
    lbl_mode_status_->set_text(badge.text);
    lbl_mode_status_->set_colors(badge.foreground, badge.background);
    show_lock_state(app_.auto_lock_active());  // the radios follow every selection
    const SIZE size = area_->size();
    layout(size.cx, size.cy);  // the badge's width follows its text
}

void ModeSelectorView::show_lock_state(bool auto_lock_active) {
    if (!shown()) return;
    // Both radios are set explicitly to opposite values, so exactly one is asked to be checked
    // whatever they showed before.
    radio_lock_on_->set_checked(auto_lock_active);
    radio_lock_off_->set_checked(!auto_lock_active);
}

}  // namespace varto::ui
