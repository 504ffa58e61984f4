// The dashboard's PIN lock without any toolkit: the stored PIN record, its check, the
// PIN entry's keystroke filter, the dialog's texts and checks, and the two settings
// flows (set or change, disable) over prompts and message boxes the window supplies.
//
// The PIN itself is never stored or logged; only the record (salt and derived key) is.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config_manager.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

// --- the record: 32 hex digits of salt, ":", 64 hex digits of derived key ---------------
inline constexpr std::size_t PIN_LENGTH = 6;
inline constexpr std::size_t PIN_SALT_BYTES = 16;
inline constexpr std::size_t PIN_KEY_BYTES = 32;
inline constexpr unsigned PIN_ITERATIONS = 260000;

std::string make_pin_record(std::string_view pin, std::string_view salt);
// With a fresh salt from the system's secure random source; none when that fails.
std::optional<std::string> new_pin_record(std::string_view pin);
// True when `text` is the PIN `record` was made from. An empty text, a record without
// ":" and bad hexadecimal are rejected; the comparison takes constant time.
bool verify_pin_record(std::string_view record, std::string_view text);

// The configuration's two keys.
std::string stored_pin_record(const ConfigMap& data);
// `app_password_enabled` alone, as the settings flows look at it.
bool pin_lock_flag(const ConfigMap& data);
// The gate's view: the flag and a record both present.
bool pin_lock_on(const ConfigMap& data);

// --- the PIN entry and the dialog --------------------------------------------------------
// The keystroke and paste filter: empty, or at most six digits.
bool pin_entry_accepts(std::string_view proposed);
bool is_six_digits(std::string_view text);
// The error line's text for a PIN that cannot be right by its form (after trimming
// white space), or none when the PIN must be checked against the record.
std::optional<std::string_view> pin_format_error(std::string_view trimmed);

inline constexpr std::string_view DEFAULT_GATE_REASON = "Access Restricted";
inline constexpr std::string_view DEFAULT_DIALOG_REASON = "Security Verification";
inline constexpr std::string_view DEFAULT_STANDALONE_REASON = "Authorize Uninstall";
inline constexpr std::string_view UNINSTALL_REASON = "Uninstall Varto Firewall";

inline constexpr std::string_view PIN_DIALOG_TITLE = "Varto Firewall - Security Verification";
inline constexpr int PIN_DIALOG_WIDTH = 420;
inline constexpr int PIN_DIALOG_HEIGHT = 250;
inline constexpr int PIN_DIALOG_HEADER_HEIGHT = 42;
inline constexpr int PIN_DIALOG_MARGIN = 20;
inline constexpr std::string_view PIN_DIALOG_HEADER = "SECURITY VERIFICATION REQUIRED";
inline constexpr std::string_view PIN_DIALOG_INSTRUCTION = "Enter your 6-digit master PIN to proceed:";
inline constexpr std::string_view PIN_FORMAT_MESSAGE = "PIN must be exactly 6 numeric digits.";
inline constexpr std::string_view PIN_WRONG_MESSAGE = "Incorrect PIN. Please try again.";
// The settings' answers when the configuration could not be saved (nothing changed).
inline constexpr std::string_view PIN_NOT_SAVED_MESSAGE =
    "\u26A0 The PIN could not be saved; the lock was not changed.";
inline constexpr std::string_view PIN_DISABLE_NOT_SAVED_MESSAGE =
    "\u26A0 The change could not be saved; the password lock stays enabled.";
inline constexpr std::string_view VERIFY_BUTTON_TEXT = "Verify PIN";
inline constexpr int VERIFY_BUTTON_CHARS = 14;
inline constexpr std::string_view STANDALONE_VERIFY_BUTTON_TEXT = "Verify & Authorize";
inline constexpr int STANDALONE_VERIFY_BUTTON_CHARS = 18;
inline constexpr std::string_view CANCEL_BUTTON_TEXT = "Cancel";
inline constexpr int CANCEL_BUTTON_CHARS = 10;
inline constexpr int PIN_ENTRY_CHARS = 12;
std::string pin_action_line(std::string_view reason);

inline constexpr Rgb PIN_DIALOG_BG = 0xF8FAFC;
inline constexpr Rgb PIN_HEADER_BG = 0x174984;
inline constexpr Rgb PIN_HEADER_FG = 0xFFFFFF;
inline constexpr Rgb PIN_ACTION_FG = 0x1E293B;
inline constexpr Rgb PIN_INSTRUCTION_FG = 0x64748B;
inline constexpr Rgb PIN_ERROR_FG = 0xDC2626;
inline constexpr Rgb PIN_VERIFY_BG = 0x174984;
inline constexpr Rgb PIN_VERIFY_FG = 0xFFFFFF;
inline constexpr Rgb PIN_CANCEL_BG = 0xE2E8F0;
inline constexpr Rgb PIN_CANCEL_FG = 0x334155;
inline constexpr FontLook FONT_PIN_HEADER{"Segoe UI", 10, true};
inline constexpr FontLook FONT_PIN_ACTION{"Segoe UI", 9, true};
inline constexpr FontLook FONT_PIN_INSTRUCTION{"Segoe UI", 9, false};
inline constexpr FontLook FONT_PIN_ENTRY{"Segoe UI", 16, true};
inline constexpr FontLook FONT_PIN_ERROR{"Segoe UI", 8, true};
inline constexpr FontLook FONT_PIN_VERIFY{"Segoe UI", 9, true};
inline constexpr FontLook FONT_PIN_CANCEL{"Segoe UI", 9, false};

struct Point {
    int x;
    int y;
    bool operator==(const Point&) const = default;
};
struct WindowBox {
    int left;
    int top;
    int width;
    int height;
    bool visible;
    // A minimised window keeps a place far off the screen (Windows puts it at
    // -32000, -32000): shown on the taskbar, but not where a dialog could sit over it.
    bool minimised = false;
};
// Where the dialog goes: centred over a visible main window (not minimised) wider than
// 100 pixels, otherwise centred on the screen; never left of or above the screen's origin.
Point pin_dialog_position(const std::optional<WindowBox>& main_window, int screen_width, int screen_height,
                          int dialog_width = PIN_DIALOG_WIDTH, int dialog_height = PIN_DIALOG_HEIGHT);

// --- the settings view ------------------------------------------------------------------
inline constexpr std::string_view SETTINGS_BOX_TITLE = "App Settings";
inline constexpr std::string_view SETTINGS_HEADING = "App Password Lock";
inline constexpr std::string_view SETTINGS_DESCRIPTION =
    "When enabled, a mandatory 6-digit PIN is required to switch modes, access sections, and create/modify "
    "firewall rules.";
inline constexpr int SETTINGS_DESCRIPTION_WRAP = 580;
inline constexpr Rgb SETTINGS_DESCRIPTION_FG = 0x555555;
inline constexpr std::string_view SET_PIN_BUTTON_TEXT = "Set / Change 6-Digit PIN";
inline constexpr std::string_view DISABLE_PIN_BUTTON_TEXT = "Disable PIN Lock";
inline constexpr Rgb SET_PIN_BUTTON_BG = 0x174984;
inline constexpr Rgb SET_PIN_BUTTON_FG = 0xFFFFFF;
inline constexpr Rgb DISABLE_PIN_BUTTON_BG = 0xFEE2E2;
inline constexpr Rgb DISABLE_PIN_BUTTON_FG = 0xB91C1C;
inline constexpr FontLook FONT_SETTINGS_HEADING{"Tahoma", 10, true};
inline constexpr FontLook FONT_SETTINGS_DESCRIPTION{"Tahoma", 9, false};
inline constexpr FontLook FONT_PIN_STATUS{"Segoe UI", 9, true};
inline constexpr FontLook FONT_SET_PIN_BUTTON{"Segoe UI", 9, true};
inline constexpr FontLook FONT_DISABLE_PIN_BUTTON{"Segoe UI", 9, false};

struct PinStatus {
    std::string_view text;
    Rgb color;
};
PinStatus pin_status(bool lock_on);

// --- the settings flows -------------------------------------------------------------------
enum class MessageKind { Info, Warning, Error };

struct PinFlowUi {
    // A masked question; none on Cancel.
    std::function<std::optional<std::string>(std::string_view title, std::string_view prompt)> ask_masked;
    std::function<void(MessageKind kind, std::string_view title, std::string_view text)> show_message;
    // Shows the lock's state in the settings view.
    std::function<void(bool lock_on)> show_status;
    // Runs a slow step (a key derivation) and returns when it is done; the window keeps
    // handling events meanwhile. Empty: the step runs directly.
    std::function<void(const std::function<void()>& step)> run_slow;
};

// "Set / Change 6-Digit PIN": the current PIN first when the lock is on, then the new
// PIN and its confirmation; a fresh record is stored and the lock switched on.
void set_or_change_pin(ConfigManager& config, const PinFlowUi& ui);
// "Disable PIN Lock": the current PIN, then the lock is off and the record gone.
void disable_pin(ConfigManager& config, const PinFlowUi& ui);

}  // namespace varto::ui
