/*
 * Checks the functions that decide how the mode bar looks and where it sits, using plain values
 * and no window. Mode names are turned into themes and button looks, and the button list is
 * combined with the looks to find what is highlighted. The position tests pass a parsed
 * configuration and monitor rectangles to the restoring function. The record tests cover the other
 * direction, writing the same widget_position entry that restoring reads, so the keys x, y and
 * visible must mean the same on both sides.
 */
#include "ui/model/mode_bar_model.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varto::ui {
namespace {

TEST(ModeBarThemes, EachModeHasItsThemeAndAnUnknownOneShowsWindows) {
    struct Case {
        std::string mode;
        ModeTheme expected;
    };
    // Serves both as the theme of "windows" and as the fallback. Names are matched exactly, so
    // "SANDBOX" in capitals and the empty string end up here too.
    const ModeTheme windows{"WINDOWS OS", 0x60A5FA, 0x1E3A8A, 0x3B82F6};
    const ModeTheme preset{"PRESET RULES", 0xC084FC, 0x581C87, 0xA855F7};
    const Case cases[] = {
        {"allow_all", {"PASS-THROUGH", 0x34D399, 0x064E3B, 0x10B981}},
        {"windows", windows},
        {"user", preset},
        {"preset", preset},
        {"strict", {"STRICT DEFENSE", 0xFBBF24, 0x78350F, 0xF59E0B}},
        {"sandbox", {"AIR-GAP KILL", 0xF87171, 0x7F1D1D, 0xEF4444}},
        {"lockdown", windows},
        {"", windows},
        {"SANDBOX", windows},
    };
    // The mode is printed on failure because the rows carry no other name.
    for (const Case& c : cases) EXPECT_EQ(mode_theme(c.mode), c.expected) << c.mode;
}

TEST(ModeBarButtons, FiveButtonsLeftToRightWithoutUser) {
    std::vector<std::string> buttons;
    // Joining mode and label into one string lets a single comparison check the order, the pairing
    // and the number of buttons.
    for (const ModeBarButton& button : mode_bar_buttons())
        buttons.push_back(std::string(button.mode) + "=" + std::string(button.label));
    EXPECT_EQ(buttons, (std::vector<std::string>{"allow_all=Pass", "windows=Win", "preset=Preset", "strict=Strict",
                                                 "sandbox=Kill"}));
}

// The buttons highlighted while `active_mode` is shown, pointer away.
std::vector<std::string> highlighted(const std::string& active_mode) {
    // Bold type serves as the sign of a highlighted button. This works because the resting font is
    // not bold, which the look test below checks separately.
    std::vector<std::string> marked;
    for (const ModeBarButton& button : mode_bar_buttons())
        if (mode_button_look(button.mode, active_mode, false).font.bold) marked.push_back(std::string(button.mode));
    return marked;
}

TEST(ModeBarButtons, OnlyTheActiveModesButtonIsHighlighted) {
    // Comparing the whole list also shows that no other button is marked at the same time.
    EXPECT_EQ(highlighted("strict"), std::vector<std::string>{"strict"});
    EXPECT_EQ(highlighted("sandbox"), std::vector<std::string>{"sandbox"});
    // `user` has no button, and a mode the bar does not know highlights nothing.
    EXPECT_EQ(highlighted("user"), std::vector<std::string>{});
    EXPECT_EQ(highlighted("lockdown"), std::vector<std::string>{});
}

TEST(ModeBarButtons, LooksAtRestActiveAndUnderThePointer) {
    const ModeButtonLook rest{COLOR_TEXT_MUTED, COLOR_BTN_INACTIVE, COLOR_BTN_BORDER, FONT_BAR_BUTTON};
    // Hovering changes the text and background colours, while border and font stay as they are at
    // rest.
    const ModeButtonLook hover{COLOR_TEXT_PRIMARY, COLOR_BTN_HOVER, COLOR_BTN_BORDER, FONT_BAR_BUTTON};
    // The three colours are those of the sandbox theme in the first test: an active button is
    // painted in the colours of its own mode.
    const ModeButtonLook kill_active{0xF87171, 0x7F1D1D, 0xEF4444, FONT_BAR_BUTTON_ACTIVE};
    struct Case {
        const char* button;
        const char* active;
        bool hovered;
        ModeButtonLook expected;
    };
    const Case cases[] = {
        {"sandbox", "sandbox", false, kill_active},
        {"sandbox", "sandbox", true, kill_active},  // the active button does not react
        {"strict", "sandbox", false, rest},
        {"strict", "sandbox", true, hover},
        {"preset", "user", false, rest},
        {"windows", "lockdown", false, rest},
    };
    // The preset button stays at rest while "user" is active, although both modes share one theme:
    // the look depends on the mode name and not on the theme.
    for (const Case& c : cases)
        EXPECT_EQ(mode_button_look(c.button, c.active, c.hovered), c.expected) << c.button << " in " << c.active;
    EXPECT_EQ(FONT_BAR_BUTTON_ACTIVE.face, "Segoe UI");
    EXPECT_EQ(FONT_BAR_BUTTON_ACTIVE.points, 8);
    EXPECT_FALSE(FONT_BAR_BUTTON.bold);
}

TEST(ModeBarLinks, HoverColoursAndRest) {
    EXPECT_EQ(bar_link_look(BarLink::Close, true), (LinkLook{0xEF4444, 0x1E1720}));
    EXPECT_EQ(bar_link_look(BarLink::Dashboard, true), (LinkLook{0x38BDF8, 0x132338}));
    // Away from the pointer both links look the same, so one expected value serves for the two.
    for (BarLink link : {BarLink::Close, BarLink::Dashboard})
        EXPECT_EQ(bar_link_look(link, false), (LinkLook{COLOR_TEXT_MUTED, COLOR_HUD_BG}));
}

TEST(ModeBarLogo, RoundedCornersAreCutAway) {
    struct Case {
        int x, y;
        bool inside;
    };
    // Pixels run from 0 to 27 on both axes, so -1 and 28 are outside. On the diagonal (1,1) is cut
    // off and (2,2) remains, with (25,25) as its mirror image. Along the edges the curve has ended
    // by pixel 5, as (5,0) and (0,5) show.
    const Case cases[] = {
        {0, 0, false},   {27, 0, false},  {0, 27, false}, {27, 27, false}, {1, 1, false},
        {5, 0, true},    {0, 5, true},    {2, 2, true},   {14, 14, true},  {27, 14, true},
        {14, 0, true},   {25, 25, true},  {-1, 5, false}, {28, 5, false},  {5, 28, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inside_rounded_square(c.x, c.y, MODE_BAR_LOGO_SIZE, MODE_BAR_LOGO_RADIUS), c.inside)
            << c.x << "," << c.y;
}

TEST(ModeBarPosition, DefaultIsNearTheTopRightCorner) {
    // The left edge is the screen width less the bar width less a margin of 30. For the scaled bar
    // that is 1920 - 930 - 30 = 960, and 1270 matches an unscaled width of 620.
    EXPECT_EQ(default_mode_bar_position(1920), (BarPosition{1270, 35}));
    // A screen of 600 would give 600 - 650 = -50, so x is held at 20. A width of 670 lands exactly
    // on that limit, and 671 is the first to go past it.
    EXPECT_EQ(default_mode_bar_position(600), (BarPosition{20, 35}));
    EXPECT_EQ(default_mode_bar_position(670), (BarPosition{20, 35}));
    EXPECT_EQ(default_mode_bar_position(671), (BarPosition{21, 35}));
    EXPECT_EQ(default_mode_bar_position(1920, 930), (BarPosition{960, 35}));  // a bar scaled by 150 %
}

TEST(ModeBarPosition, SavedPlaceIsUsedWhereItShowsElseTheDefault) {
    // A 1920 x 1080 primary display with a second one to its left.
    const std::vector<MonitorArea> two{{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}};
    const std::vector<MonitorArea> primary_only{{0, 0, 1920, 1080}};
    struct Case {
        const char* config;
        // A reference, so the two monitor lists have to outlive the table.
        const std::vector<MonitorArea>& monitors;
        BarPosition expected;
    };
    // A missing or unusable x or y is replaced on its own, as {"x": 100} gives (100, 35). A place
    // that shows on no monitor loses both. At least 24 pixels must remain visible: x = -596 leaves
    // 620 - 596 = 24 and is kept, while -597 leaves 23. Likewise y = 1056 leaves 1080 - 1056 = 24.
    // The two huge numbers are 2^32 + 100 and -2^32 + 100, which would both turn into a believable
    // 100 if they were cut to 32 bits.
    const Case cases[] = {
        {R"({})", two, {1270, 35}},
        {R"({"widget_position": {"visible": true}})", two, {1270, 35}},
        {R"({"widget_position": {"x": 100, "y": 700, "visible": true}})", two, {100, 700}},
        {R"({"widget_position": {"x": 100}})", two, {100, 35}},
        {R"({"widget_position": {"y": 500}})", two, {1270, 500}},
        {R"({"widget_position": {"x": -1000, "y": 300}})", two, {-1000, 300}},
        // The left display was unplugged: the bar would be invisible for good.
        {R"({"widget_position": {"x": -1000, "y": 300}})", primary_only, {1270, 35}},
        {R"({"widget_position": {"x": 5000, "y": 5000}})", two, {1270, 35}},
        // Hanging off an edge: enough left on screen to catch it, then not.
        {R"({"widget_position": {"x": -596, "y": 10}})", primary_only, {-596, 10}},
        {R"({"widget_position": {"x": -597, "y": 10}})", primary_only, {1270, 35}},
        {R"({"widget_position": {"x": 100, "y": 1056}})", primary_only, {100, 1056}},
        {R"({"widget_position": {"x": 100, "y": 1057}})", primary_only, {1270, 35}},
        {R"({"widget_position": {"x": 100, "y": -25}})", primary_only, {1270, 35}},
        // Hand-edited values that are not whole screen numbers count as absent.
        {R"({"widget_position": {"x": "100", "y": 1.5}})", two, {1270, 35}},
        {R"({"widget_position": {"x": 4294967396, "y": -4294967196}})", two, {1270, 35}},
        {R"({"widget_position": {"x": 100, "y": null}})", two, {100, 35}},
        {R"({"widget_position": [100, 200]})", two, {1270, 35}},
        {R"({"widget_position": "100,200"})", two, {1270, 35}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restored_mode_bar_position(ConfigMap::parse(c.config), c.monitors, 1920), c.expected) << c.config;
    // No monitor known at all: nothing can be shown there, so the default.
    EXPECT_EQ(restored_mode_bar_position(ConfigMap::parse(R"({"widget_position": {"x": 1, "y": 1}})"), {}, 1920),
              (BarPosition{1270, 35}));
}

TEST(ModeBarRecord, HideAndShowKeepThePlaceAndDragWritesANewRecord) {
    struct Case {
        const char* before;
        bool visible;
        const char* after;
    };
    // Changing the visibility touches only that one key, so x, y and the other settings survive. A
    // bar hidden before it was ever moved gets no coordinates, and an entry that is not an object
    // is replaced by a new one.
    const Case cases[] = {
        {R"({"mode": "strict"})", false, R"({"mode": "strict", "widget_position": {"visible": false}})"},
        {R"({"widget_position": {"x": 5, "y": 6, "visible": true}})", false,
         R"({"widget_position": {"x": 5, "y": 6, "visible": false}})"},
        {R"({"widget_position": {"x": 5, "y": 6, "visible": false}})", true,
         R"({"widget_position": {"x": 5, "y": 6, "visible": true}})"},
        {R"({"widget_position": "broken"})", true, R"({"widget_position": {"visible": true}})"},
    };
    for (const Case& c : cases) {
        ConfigMap data = ConfigMap::parse(c.before);
        record_mode_bar_visibility(data, c.visible);
        // Parsed maps are compared rather than text, so spacing in the JSON has no influence.
        EXPECT_EQ(data, ConfigMap::parse(c.after)) << c.before;
    }

    ConfigMap data = ConfigMap::parse(R"({"mode": "user", "widget_position": {"x": 1, "visible": false, "extra": 1}})");
    // Unlike the visibility change, this replaces the whole entry: "extra" disappears and visible
    // turns true, while "mode" outside the entry is kept.
    record_mode_bar_position(data, {-300, 42});
    EXPECT_EQ(data, ConfigMap::parse(R"({"mode": "user", "widget_position": {"x": -300, "y": 42, "visible": true}})"));
}

}  // namespace
}  // namespace varto::ui
