/*
 * Answers the mode bar's drawing and placement questions from constant tables and the caller's
 * arguments, keeping no state between calls. Colours start from a mode identifier: the theme
 * lookup feeds the look of the active button, while the other looks come from fixed colours.
 * Placement reads the saved record, fills each unusable coordinate from the default place, then
 * tests the result against the monitors before accepting it. The two recording functions share a
 * helper that first forces the config data into map form, so they can write whatever shape it had.
 */
#include "ui/model/mode_bar_model.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace varto::ui {

namespace {

struct ThemeEntry {
    std::string_view mode;
    ModeTheme theme;
};

// Named apart from the table because it serves twice: as the `windows` row and as the fallback for
// identifiers the table lacks.
constexpr ModeTheme WINDOWS_THEME{"WINDOWS OS", 0x60A5FA, 0x1E3A8A, 0x3B82F6};
constexpr ModeTheme PRESET_THEME{"PRESET RULES", 0xC084FC, 0x581C87, 0xA855F7};

// The size must equal the number of rows. A larger one would add rows with an empty mode, and
// those would match an empty identifier before the fallback is reached.
constexpr std::array<ThemeEntry, 6> MODE_THEMES = {{
    {"allow_all", {"PASS-THROUGH", 0x34D399, 0x064E3B, 0x10B981}},
    {"windows", WINDOWS_THEME},
    {"user", PRESET_THEME},
    {"preset", PRESET_THEME},
    {"strict", {"STRICT DEFENSE", 0xFBBF24, 0x78350F, 0xF59E0B}},
    {"sandbox", {"AIR-GAP KILL", 0xF87171, 0x7F1D1D, 0xEF4444}},
}};

constexpr std::array<ModeBarButton, 5> MODE_BUTTONS = {{
    {"allow_all", "Pass"},
    {"windows", "Win"},
    {"preset", "Preset"},
    {"strict", "Strict"},
    {"sandbox", "Kill"},
}};

constexpr int DEFAULT_RIGHT_GAP = 30;
constexpr int DEFAULT_MIN_X = 20;
constexpr int DEFAULT_Y = 35;

// A saved coordinate: a whole number that fits the screen's integer type. Anything else
// (text, a fraction, a huge number written by hand) counts as absent.
std::optional<int> saved_coordinate(const ConfigMap& position, const char* key) {
    auto value = position.find(key);
    if (value == position.end()) return std::nullopt;
    // Tested before the signed case because the JSON library's integer test is also true for
    // unsigned numbers. Read as signed, 18446744073709551615 would become -1 and pass as a
    // coordinate.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(number);
    }
    // Negative places are valid: a monitor left of or above the primary one has negative
    // coordinates, so -1900 is kept.
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

// How far two spans overlap; wide integers, so a far-off saved place cannot overflow.
std::int64_t overlap(std::int64_t a_start, std::int64_t a_end, std::int64_t b_start, std::int64_t b_end) {
    // Spans that lie apart give a negative difference, raised to 0. For 1900..2520 against 0..1920
    // the result is 1920 - 1900 = 20.
    return std::max<std::int64_t>(0, std::min(a_end, b_end) - std::max(a_start, b_start));
}

bool shows_on_a_monitor(BarPosition at, int width, int height, std::span<const MonitorArea> monitors) {
    // A bar smaller than the minimum needs only its own size, since it could not overlap by more
    // than that.
    const std::int64_t need_x = std::min(MODE_BAR_MIN_VISIBLE, width);
    const std::int64_t need_y = std::min(MODE_BAR_MIN_VISIBLE, height);
    // Both overlaps must be reached on the same monitor; parts on two displays are not added up.
    // With a 620 wide bar and a monitor spanning 0..1920, x = 1896 leaves 24 and passes, x = 1900
    // leaves 20 and fails. An empty monitor list gives false.
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorArea& monitor) {
        return overlap(at.x, std::int64_t{at.x} + width, monitor.left, monitor.right) >= need_x &&
               overlap(at.y, std::int64_t{at.y} + height, monitor.top, monitor.bottom) >= need_y;
    });
}

// The record to change: a hand-edited `widget_position` that is not a map is replaced.
ConfigMap& position_record(ConfigMap& data) {
    // Must come before the key access below, which throws on a text, number or list. The returned
    // reference points into `data`, so use it before `data` is replaced.
    if (!data.is_object()) data = ConfigMap::object();
    ConfigMap& position = data["widget_position"];
    if (!position.is_object()) position = ConfigMap::object();
    return position;
}

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
// Identifiers are compared exactly, including case.
const ModeTheme& mode_theme(std::string_view mode) {
    for (const ThemeEntry& entry : MODE_THEMES)
        if (entry.mode == mode) return entry.theme;
    return WINDOWS_THEME;
}

std::span<const ModeBarButton> mode_bar_buttons() { return MODE_BUTTONS; }

ModeButtonLook mode_button_look(std::string_view button_mode, std::string_view active_mode, bool hovered) {
    if (button_mode == active_mode) {
        const ModeTheme& theme = mode_theme(active_mode);
        return {theme.fg, theme.bg, theme.border, FONT_BAR_BUTTON_ACTIVE};
    }
    if (hovered) return {COLOR_TEXT_PRIMARY, COLOR_BTN_HOVER, COLOR_BTN_BORDER, FONT_BAR_BUTTON};
    return {COLOR_TEXT_MUTED, COLOR_BTN_INACTIVE, COLOR_BTN_BORDER, FONT_BAR_BUTTON};
}

LinkLook bar_link_look(BarLink link, bool hovered) {
    if (!hovered) return {COLOR_TEXT_MUTED, COLOR_HUD_BG};
    return link == BarLink::Close ? LinkLook{0xEF4444, 0x1E1720} : LinkLook{0x38BDF8, 0x132338};
}

bool inside_rounded_square(int x, int y, int size, int radius) {
    if (x < 0 || y < 0 || x >= size || y >= size) return false;
    // The nearest corner circle's centre, or the point itself away from the corners.
    const int last = size - 1;
    // Clamps the point to the range of corner centres. With size 28 and radius 5 the centres are 5
    // and 22: pixel (0, 0) gives 25 + 25 = 50 > 25 and is outside, (2, 1) gives 9 + 16 = 25 and is
    // inside.
    const int cx = x < radius ? radius : (x > last - radius ? last - radius : x);
    const int cy = y < radius ? radius : (y > last - radius ? last - radius : y);
    const int dx = x - cx;
    const int dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

BarPosition default_mode_bar_position(int screen_width, int bar_width) {
    // 1920 - 620 - 30 gives x = 1270. On a 640 wide screen the sum is -10, so the left margin of
    // 20 wins.
    return {std::max(DEFAULT_MIN_X, screen_width - bar_width - DEFAULT_RIGHT_GAP), DEFAULT_Y};
}

BarPosition restored_mode_bar_position(const ConfigMap& data, std::span<const MonitorArea> monitors,
                                       int screen_width, int bar_width, int bar_height) {
    const BarPosition fallback = default_mode_bar_position(screen_width, bar_width);
    if (!data.is_object()) return fallback;
    auto record = data.find("widget_position");
    if (record == data.end() || !record->is_object()) return fallback;
    // A saved x with an unusable y is paired with the default y, and the visibility test below
    // judges that mixed place.
    const BarPosition saved{saved_coordinate(*record, "x").value_or(fallback.x),
                            saved_coordinate(*record, "y").value_or(fallback.y)};
    return shows_on_a_monitor(saved, bar_width, bar_height, monitors) ? saved : fallback;
}

void record_mode_bar_visibility(ConfigMap& data, bool visible) { position_record(data)["visible"] = visible; }

void record_mode_bar_position(ConfigMap& data, BarPosition position) {
    ConfigMap& record = position_record(data);
    // Starts from an empty map, so keys other than the three written below do not survive a drag.
    record = ConfigMap::object();
    record["x"] = position.x;
    record["y"] = position.y;
    record["visible"] = true;
}

}  // namespace varto::ui
