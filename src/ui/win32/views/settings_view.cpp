/*
 * Builds the box with the PIN lock's state, the two PIN buttons and the full-screen check box, and
 * places the controls by hand. `render` creates them as children of the group box, wires their
 * callbacks and hooks `layout` to the area's resizing; `layout` works out the positions from the
 * box's inner rectangle. The PIN buttons just call the actions handed to the constructor, and
 * `show_status` repaints the state label when it is told of a lock state. The check box takes no
 * such detour: its callback writes the setting into the configuration itself.
 */
#include "ui/win32/views/settings_view.h"

#include <algorithm>

#include "ui/model/pin_lock.h"
#include "ui/model/quiet_gate.h"

namespace varto::ui {
namespace {

// Layout at 96 DPI, inside the box.
constexpr int PAD = 12;
constexpr int HEADING_HEIGHT = 22;
constexpr int DESCRIPTION_HEIGHT = 36;
constexpr int STATUS_HEIGHT = 22;
constexpr int BUTTON_HEIGHT = 30;
constexpr int BUTTON_PADDING = 24;
constexpr int GAP = 8;
constexpr Rgb SEPARATOR_COLOR = 0xB0B8C0;

}  // namespace

void SettingsView::render(ContentArea& area) {
    bind(area);
    box_ = area.add_group(std::string(SETTINGS_BOX_TITLE));
    // The box is the parent window of the controls below, so without it nothing more is created
    // and no resize handler is set.
    if (!box_) return;
    const HWND parent = box_->hwnd();
    heading_ = &area.add<Label>();
    heading_->create({.parent = parent, .text = std::string(SETTINGS_HEADING), .font = area.font(FONT_SETTINGS_HEADING),
                      .foreground = COLOR_TEXT_MAIN, .background = COLOR_GROUPBOX_BG});
    description_ = &area.add<Label>();
    description_->create({.parent = parent, .text = std::string(SETTINGS_DESCRIPTION),
                          .font = area.font(FONT_SETTINGS_DESCRIPTION), .foreground = SETTINGS_DESCRIPTION_FG,
                          .background = COLOR_GROUPBOX_BG, .wrap = true});
    // Read from the configuration at each drawing, so the label is right even if `show_status` was
    // skipped while the view was hidden.
    const PinStatus status = pin_status(pin_lock_on(app_.config().snapshot()));
    pw_status_lbl_ = &area.add<Label>();
    pw_status_lbl_->create({.parent = parent, .text = std::string(status.text), .font = area.font(FONT_PIN_STATUS),
                            .foreground = status.color, .background = COLOR_GROUPBOX_BG});
    set_button_ = &area.add<FlatButton>();
    set_button_->create({.parent = parent, .text = std::string(SET_PIN_BUTTON_TEXT),
                         .font = area.font(FONT_SET_PIN_BUTTON), .foreground = SET_PIN_BUTTON_FG,
                         .background = SET_PIN_BUTTON_BG, .border = ButtonBorder::Raised});
    // The callback holds `this`, so the view has to outlive its buttons.
    set_button_->on_click = [this] { actions_.set_pin(); };
    disable_button_ = &area.add<FlatButton>();
    disable_button_->create({.parent = parent, .text = std::string(DISABLE_PIN_BUTTON_TEXT),
                             .font = area.font(FONT_DISABLE_PIN_BUTTON), .foreground = DISABLE_PIN_BUTTON_FG,
                             .background = DISABLE_PIN_BUTTON_BG, .border = ButtonBorder::Solid});
    disable_button_->on_click = [this] { actions_.disable_pin(); };
    separator_ = &area.add<Panel>();
    separator_->create({.parent = parent, .background = SEPARATOR_COLOR});
    never_interrupt_ = &area.add<CheckBox>();
    const bool quiet = app_.config().with_data([](const ConfigMap& data) { return never_interrupt_full_screen(data); });
    never_interrupt_->create({.parent = parent, .text = std::string(NEVER_INTERRUPT_FULL_SCREEN_TEXT),
                              .font = area.font(FONT_SETTINGS_DESCRIPTION), .checked = quiet,
                              .background = COLOR_GROUPBOX_BG});
    never_interrupt_->on_toggle = [this](bool checked) {
        app_.config().modify(
            [checked](ConfigMap& data) { data[std::string(NEVER_INTERRUPT_FULL_SCREEN_KEY)] = checked; });
    };

    // The box follows the area; its contents follow the box.
    area.on_resize = [this](int, int) { layout(); };
    // The controls were created without bounds; this first call places them, and later ones come
    // from the resize handler.
    layout();
}

void SettingsView::layout() {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = box_->inner_rect();
    const int left = inner.left + px(PAD);
    // A box narrower than its padding would give a negative width: with an inner width of 20 at 96
    // DPI, 20 - 12 - 12 is -4 and becomes 0.
    const int width = std::max(0, static_cast<int>(inner.right) - left - px(PAD));
    // `y` runs down the box, and a control added in between shifts all that follow. At 96 DPI with
    // an inner top of 0 the tops are 12 for the heading, 38 description, 82 status, 112 buttons,
    // 164 separator and 172 check box.
    int y = inner.top + px(PAD);
    heading_->set_bounds(left, y, width, px(HEADING_HEIGHT));
    y += px(HEADING_HEIGHT + 4);
    description_->set_bounds(left, y, std::min(width, px(SETTINGS_DESCRIPTION_WRAP)), px(DESCRIPTION_HEIGHT));
    y += px(DESCRIPTION_HEIGHT + GAP);
    pw_status_lbl_->set_bounds(left, y, width, px(STATUS_HEIGHT));
    y += px(STATUS_HEIGHT + GAP);
    // The width follows from the caption's length rather than from measuring the caption, and the
    // padding is added once for both sides together.
    const int set_width = text_width_in_chars(set_button_->font(), static_cast<int>(SET_PIN_BUTTON_TEXT.size())) +
                          px(BUTTON_PADDING);
    const int disable_width =
        text_width_in_chars(disable_button_->font(), static_cast<int>(DISABLE_PIN_BUTTON_TEXT.size())) +
        px(BUTTON_PADDING);
    set_button_->set_bounds(left, y, set_width, px(BUTTON_HEIGHT));
    disable_button_->set_bounds(left + set_width + px(GAP), y, disable_width, px(BUTTON_HEIGHT));
    y += px(BUTTON_HEIGHT) + px(HEADING_HEIGHT);  // the blank spacer line
    // The height is a plain 1, not scaled by `px`, so the line stays one pixel thin at any DPI.
    separator_->set_bounds(left, y, width, 1);
    y += px(GAP);
    never_interrupt_->set_bounds(left, y, width, px(STATUS_HEIGHT));
}

void SettingsView::show_status(bool lock_on) {
    if (!shown()) return;
    // The same mapping as in `render`, so a refreshed label matches a redrawn one. Text and colour
    // both depend on the state and have to be set together.
    const PinStatus status = pin_status(lock_on);
    pw_status_lbl_->set_text(status.text);
    pw_status_lbl_->set_colors(status.color, COLOR_GROUPBOX_BG);
}

}  // namespace varto::ui
