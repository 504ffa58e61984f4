// View logic of the mode selector: the five slider modes with their texts, how each
// slider button looks, the status badge, the Automatic Lock texts, and the gated
// selection that the slider, the lock radios, the tray and the desktop mode bar share.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

struct ModeTexts {
    std::string_view mode;         // the mode identifier
    std::string_view name;         // on the button and in the status badge
    std::string_view title;
    std::string_view description;
};

// The slider's modes, top to bottom.
std::span<const ModeTexts> slider_modes();
// What the view shows for `mode`: `user` as Preset, an unknown mode as "Standard".
ModeTexts mode_texts(std::string_view mode);

struct ButtonLook {
    std::string text;
    FontLook font;
    Rgb foreground;
    Rgb background;
    Rgb pressed_foreground;
    Rgb pressed_background;
    ButtonBorder border;
    bool operator==(const ButtonLook&) const = default;
};

inline constexpr FontLook FONT_SLIDER_BUTTON{"Segoe UI", 9, false};
inline constexpr FontLook FONT_SLIDER_BUTTON_ACTIVE{"Segoe UI", 9, true};
inline constexpr FontLook FONT_MODE_TITLE{"Tahoma", 10, true};
inline constexpr FontLook FONT_MODE_DESCRIPTION{"Tahoma", 9, false};
inline constexpr FontLook FONT_MODE_STATUS{"Segoe UI", 9, true};
inline constexpr FontLook FONT_LOCK_RADIO{"Tahoma", 9, false};
inline constexpr FontLook FONT_LOCK_TITLE{"Tahoma", 10, true};
inline constexpr FontLook FONT_LOCK_DESCRIPTION{"Tahoma", 9, false};
inline constexpr FontLook FONT_CUSTOM_BUTTON{"Tahoma", 8, false};

inline constexpr Rgb SLIDER_PANEL_BG = 0xE8ECF2;
inline constexpr Rgb SLIDER_PANEL_BORDER = 0x000000;
inline constexpr int SLIDER_PANEL_WIDTH = 150;
inline constexpr int SLIDER_PANEL_HEIGHT = 215;
inline constexpr int MODE_DESCRIPTION_WRAP = 420;
inline constexpr Rgb MODE_DESCRIPTION_FG = 0x333333;
inline constexpr Rgb MODE_STATUS_FG = 0x006600;
inline constexpr Rgb MODE_STATUS_BG = 0xE8F5E9;
inline constexpr int LOCK_BOX_WIDTH = 120;
inline constexpr int LOCK_BOX_HEIGHT = 80;
inline constexpr Rgb CUSTOM_BUTTON_BG = 0xE1E1E1;
inline constexpr int CUSTOM_BUTTON_CHARS = 10;

inline constexpr std::string_view PROGRAM_CONTROL_BOX_TITLE = "Program Control";
inline constexpr std::string_view AUTOMATIC_LOCK_BOX_TITLE = "Automatic Lock";
inline constexpr std::string_view LOCK_ON_TEXT = "On";
inline constexpr std::string_view LOCK_OFF_TEXT = "Off";
inline constexpr std::string_view CUSTOM_BUTTON_TEXT = "Custom";
inline constexpr std::string_view CUSTOM_LOCK_MESSAGE =
    "Automatic Lock Settings:\n"
    "- Pass-through DNS queries: Active\n"
    "- Emergency Stop: Instant Sandbox\n"
    "- Inbound / Outbound: Sever Sockets";

inline constexpr Rgb MODE_FAILURE_FG = 0xB91C1C;
inline constexpr Rgb MODE_FAILURE_BG = 0xFEE2E2;

// How a mode application ended, as the firewall manager reports it.
struct ModeOutcome {
    std::string mode;
    bool applied = false;
    std::string reason;  // why not, when not applied
};

// Whether the firewall follows the modes the user chose: the failure of the latest
// application, kept until a later application succeeds. Outcomes arrive in the order
// of the applications.
class ModeEnforcement {
public:
    // True when what the user must be told changed.
    bool application_ended(const ModeOutcome& outcome);
    // "Mode SANDBOX not applied: <reason>"; nothing while the firewall follows.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::optional<std::string> failure_;
};

// "[x]  Name" in the accent colours for the current mode, "[ ]  Name" plain otherwise.
ButtonLook slider_button_look(std::string_view button_mode, std::string_view current_mode);
// "[ACTIVE: PRESET MODE]" and the like.
std::string status_badge_text(std::string_view current_mode);

struct StatusBadge {
    std::string text;
    Rgb foreground;
    Rgb background;
    bool operator==(const StatusBadge&) const = default;
};
// The active mode in green, or, while the firewall did not follow, the failure in red.
StatusBadge status_badge(std::string_view current_mode, const ModeEnforcement& enforcement);
// The tray icon's tooltip: the program's name, and the failure while there is one.
std::string tray_tooltip(const ModeEnforcement& enforcement);
std::string_view lock_title(bool auto_lock_active);
std::string_view lock_description(bool auto_lock_active);
// The mode each lock radio stands for: "On" the kill switch, "Off" Windows mode.
std::string_view lock_target_mode(bool lock_on);
// Modes that never prompt: selecting one closes open prompts and drops their queues.
bool mode_closes_prompts(std::string_view mode);

// The steps a selection runs, each a hook of the window; empty hooks are skipped.
struct ModeSelectionHooks {
    std::function<bool(const std::string& reason)> require_app_password;
    std::function<void(const std::string& mode)> store_mode;
    std::function<void()> close_prompts;
    std::function<void(const std::string& mode)> apply_mode;
    std::function<void()> refresh_visuals;
    std::function<void(const std::string& mode)> update_mode_bar;
};

// The current mode and the kill-switch state, changed only through selections.
class ModeSelector {
public:
    explicit ModeSelector(std::string current_mode, ModeSelectionHooks hooks = {});

    const std::string& current_mode() const { return current_mode_; }
    bool auto_lock_active() const { return auto_lock_active_; }
    void set_hooks(ModeSelectionHooks hooks) { hooks_ = std::move(hooks); }

    // Asks the gate unless `mode` is already current, then selects it. False when the
    // gate refused (nothing changed).
    bool select_with_auth(const std::string& mode);
    // Selects without asking: mode, stored mode, lock state, prompts, enforcement,
    // visuals, then the mode bar (whose failure is ignored).
    void select(const std::string& mode);
    // The lock radios: `lock_on` is the radio clicked. When the gate refuses, the lock
    // state goes back to what the mode in force says; the result is the state the
    // radios must show.
    bool lock_toggled(bool lock_on);

private:
    std::string current_mode_;
    bool auto_lock_active_;
    ModeSelectionHooks hooks_;
};

}  // namespace varto::ui
