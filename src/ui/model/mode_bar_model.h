// What the desktop mode bar decides, without any toolkit: its size and colours, the
// theme of each mode, how a mode button looks (active, hovered, at rest), where the bar
// opens and what it records in `widget_position`.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/config/config_manager.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

inline constexpr int WIDGET_WIDTH = 620;
inline constexpr int WIDGET_HEIGHT = 48;
inline constexpr std::string_view MODE_BAR_TITLE = "Varto Firewall HUD";
inline constexpr std::string_view MODE_BAR_LOGO_FILE = "logo.png";
inline constexpr int MODE_BAR_LOGO_SIZE = 28;
inline constexpr int MODE_BAR_LOGO_RADIUS = 5;

inline constexpr Rgb COLOR_HUD_BG = 0x0B0F19;
inline constexpr Rgb COLOR_HUD_BORDER = 0x1E293B;
inline constexpr Rgb COLOR_TEXT_PRIMARY = 0xF8FAFC;
inline constexpr Rgb COLOR_TEXT_MUTED = 0x64748B;
inline constexpr Rgb COLOR_BTN_INACTIVE = 0x131C2E;
inline constexpr Rgb COLOR_BTN_BORDER = 0x1E2E48;
inline constexpr Rgb COLOR_BTN_HOVER = 0x1E2B42;
inline constexpr Rgb COLOR_GRIP = 0x475569;

inline constexpr std::string_view MODE_BAR_GRIP = "::";
inline constexpr std::string_view MODE_BAR_BRAND = "VARTO";
inline constexpr std::string_view MODE_BAR_DASHBOARD = "[ ]";
inline constexpr std::string_view MODE_BAR_CLOSE = "X";
// What assistive technology reads for the bar's buttons that show a picture or a sign.
inline constexpr std::string_view MODE_BAR_LOGO_NAME = "Varto Firewall";
inline constexpr std::string_view MODE_BAR_DASHBOARD_NAME = "Open Dashboard";
inline constexpr std::string_view MODE_BAR_CLOSE_NAME = "Hide Mode Bar";

inline constexpr FontLook FONT_BAR_GRIP{"Segoe UI", 11, true};
inline constexpr FontLook FONT_BAR_BRAND{"Segoe UI", 9, true};
inline constexpr FontLook FONT_BAR_STATUS{"Segoe UI", 7, true};
inline constexpr FontLook FONT_BAR_BUTTON{"Segoe UI", 8, false};
inline constexpr FontLook FONT_BAR_BUTTON_ACTIVE{"Segoe UI", 8, true};
inline constexpr FontLook FONT_BAR_DASHBOARD{"Segoe UI", 9, false};
inline constexpr FontLook FONT_BAR_CLOSE{"Segoe UI", 8, true};

struct ModeTheme {
    std::string_view status;
    Rgb fg;
    Rgb bg;
    Rgb border;
    bool operator==(const ModeTheme&) const = default;
};

// The theme of `mode`; a mode the table lacks is shown with the `windows` theme.
const ModeTheme& mode_theme(std::string_view mode);

struct ModeBarButton {
    std::string_view mode;
    std::string_view label;
};
// Left to right. `user` has no button: in that mode none is highlighted.
std::span<const ModeBarButton> mode_bar_buttons();

struct ModeButtonLook {
    Rgb fg;
    Rgb bg;
    Rgb border;
    FontLook font;
    bool operator==(const ModeButtonLook&) const = default;
};
// How the button of `button_mode` looks while `active_mode` is shown. Only an inactive
// button reacts to the pointer.
ModeButtonLook mode_button_look(std::string_view button_mode, std::string_view active_mode, bool hovered);

struct LinkLook {
    Rgb fg;
    Rgb bg;
    bool operator==(const LinkLook&) const = default;
};
enum class BarLink { Dashboard, Close };
LinkLook bar_link_look(BarLink link, bool hovered);

// True for the pixels of a size x size square inside its rounded corners of `radius`:
// the logo's corners outside are made transparent.
bool inside_rounded_square(int x, int y, int size, int radius);

// --- where the bar opens -------------------------------------------------------------------
struct MonitorArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
struct BarPosition {
    int x = 0;
    int y = 0;
    bool operator==(const BarPosition&) const = default;
};

// Near the top right corner of a screen `screen_width` pixels wide.
BarPosition default_mode_bar_position(int screen_width, int bar_width = WIDGET_WIDTH);

// This much of the bar, each way, must lie on one monitor for a saved place to be used:
// less than that cannot be seen or caught to drag it back.
inline constexpr int MODE_BAR_MIN_VISIBLE = 24;

// The saved `x` and `y` of `widget_position`, each on its own (a missing or malformed
// one takes the default's). When the bar placed there would not show on any of
// `monitors` (a display was unplugged since) the default place is used instead.
BarPosition restored_mode_bar_position(const ConfigMap& data, std::span<const MonitorArea> monitors,
                                       int screen_width, int bar_width = WIDGET_WIDTH,
                                       int bar_height = WIDGET_HEIGHT);

// `widget_position` after hiding or showing: the flag set, a saved place kept.
void record_mode_bar_visibility(ConfigMap& data, bool visible);
// `widget_position` after a drag: the new place, and shown.
void record_mode_bar_position(ConfigMap& data, BarPosition position);

}  // namespace varto::ui
