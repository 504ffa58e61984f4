/*
 * Keeps the PIN lock in two configuration values and checks an entered PIN by deriving its key
 * again with the stored salt. Both settings flows work from a snapshot of the configuration, ask
 * through the PinFlowUi callbacks and save through store_lock; the status display changes only
 * after a successful save. The callbacks are optional: without run_slow the step runs directly,
 * without ask_masked a question counts as cancelled, and messages or status changes without a
 * callback are dropped.
 */
#include "ui/model/pin_lock.h"

#include <algorithm>

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/text.h"

namespace varto::ui {
namespace {

// The salt goes in as raw bytes, not as its hex text. A record stores neither the iteration count
// nor the key length, so changing either constant makes every existing record fail to verify.
std::string derive_key(std::string_view pin, std::string_view salt) {
    return crypto::pbkdf2_hmac_sha256(pin, salt, PIN_ITERATIONS, PIN_KEY_BYTES);
}

// Compares with the ASCII range, so the locale has no say and negative char values simply fail.
// Empty text passes, which is why is_six_digits checks the length as well.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void run_slow(const PinFlowUi& ui, const std::function<void()>& step) {
    if (ui.run_slow)
        ui.run_slow(step);
    else
        step();
}

bool verify_slowly(const PinFlowUi& ui, const std::string& record, const std::string& text) {
    bool accepted = false;
    // The step writes to a local by reference, so run_slow must not return before the step has
    // finished.
    run_slow(ui, [&] { accepted = verify_pin_record(record, text); });
    return accepted;
}

void show(const PinFlowUi& ui, MessageKind kind, std::string_view title, std::string_view text) {
    if (ui.show_message) ui.show_message(kind, title, text);
}

std::optional<std::string> ask(const PinFlowUi& ui, std::string_view title, std::string_view prompt) {
    return ui.ask_masked ? ui.ask_masked(title, prompt) : std::nullopt;
}

// The lock's two values, saved; when the save fails they are put back as they were,
// so the window never acts on a lock that the next start would not know.
bool store_lock(ConfigManager& config, bool enabled, const std::string& record) {
    // Left empty when the key was absent, so that undoing erases the key instead of storing a
    // null.
    std::optional<ConfigMap> old_hash;
    std::optional<ConfigMap> old_flag;
    const auto keep = [](ConfigMap& data, const char* key, std::optional<ConfigMap>& old) {
        if (const auto found = data.find(key); found != data.end()) old = *found;
    };
    // Both old values are copied before either is overwritten, and both new ones go in within one
    // modify call, so the flag and the record change together.
    const bool saved = config.modify([&](ConfigMap& data) {
        keep(data, "app_password_hash", old_hash);
        keep(data, "app_password_enabled", old_flag);
        data["app_password_hash"] = record;
        data["app_password_enabled"] = enabled;
    });
    if (saved) return true;
    diagnostics::line() << "[ERROR] PIN lock: the change could not be saved and was undone";
    const auto put_back = [](ConfigMap& data, const char* key, const std::optional<ConfigMap>& old) {
        if (old)
            data[key] = *old;
        else
            data.erase(key);
    };
    (void)config.modify([&](ConfigMap& data) {
        put_back(data, "app_password_hash", old_hash);
        put_back(data, "app_password_enabled", old_flag);
    });
    return false;
}

}  // namespace

std::string make_pin_record(std::string_view pin, std::string_view salt) {
    // Hex digits never contain ":", so the first colon always ends the salt. A 16-byte salt and a
    // 32-byte key give 32 + 1 + 64 = 97 characters.
    return to_hex(salt) + ":" + to_hex(derive_key(pin, salt));
}

std::optional<std::string> new_pin_record(std::string_view pin) {
    const auto salt = crypto::random_bytes(PIN_SALT_BYTES);
    // A salt of the wrong length counts as a failure of the random source; no record is made from
    // it.
    if (!salt || salt->size() != PIN_SALT_BYTES) return std::nullopt;
    return make_pin_record(pin, *salt);
}

bool verify_pin_record(std::string_view record, std::string_view text) {
    if (text.empty()) return false;
    const auto colon = record.find(':');
    if (record.empty() || colon == std::string_view::npos) return false;
    const auto salt = from_hex(record.substr(0, colon));
    const auto key = from_hex(record.substr(colon + 1));
    if (!salt || !key) return false;
    // An exception during the derivation or comparison becomes a plain rejection, so callers have
    // only true and false to handle.
    try {
        return crypto::constant_time_equals(derive_key(text, *salt), *key);
    } catch (const std::exception&) {
        return false;
    }
}

// A missing value or one that is not a string reads as an empty record, which verify_pin_record
// rejects.
std::string stored_pin_record(const ConfigMap& data) {
    if (!data.is_object()) return {};
    const auto hash = data.find("app_password_hash");
    return hash != data.end() && hash->is_string() ? hash->get<std::string>() : std::string();
}

bool pin_lock_flag(const ConfigMap& data) {
    if (!data.is_object()) return false;
    const auto enabled = data.find("app_password_enabled");
    // Only a real boolean true counts; the number 1 or the string "true" leaves the flag off.
    return enabled != data.end() && enabled->is_boolean() && enabled->get<bool>();
}

bool pin_lock_on(const ConfigMap& data) { return pin_lock_flag(data) && !stored_pin_record(data).empty(); }

bool pin_entry_accepts(std::string_view proposed) {
    // Has to let unfinished input through: "" and "12" pass, "12a" and "1234567" do not. The full
    // form is checked by is_six_digits.
    return proposed.empty() || (proposed.size() <= PIN_LENGTH && all_digits(proposed));
}

bool is_six_digits(std::string_view text) { return text.size() == PIN_LENGTH && all_digits(text); }

std::optional<std::string_view> pin_format_error(std::string_view trimmed) {
    if (!is_six_digits(trimmed)) return PIN_FORMAT_MESSAGE;
    return std::nullopt;
}

std::string pin_action_line(std::string_view reason) { return "Action: " + std::string(reason); }

Point pin_dialog_position(const std::optional<WindowBox>& main_window, int screen_width, int screen_height,
                          int dialog_width, int dialog_height) {
    Point at{};
    if (main_window && main_window->visible && !main_window->minimised && main_window->width > 100) {
        // For a window at 100, 100 sized 1000 x 600 and a 420 x 250 dialog: x = 100 + 500 - 210 =
        // 390, y = 100 + 300 - 125 = 275.
        at = {main_window->left + main_window->width / 2 - dialog_width / 2,
              main_window->top + main_window->height / 2 - dialog_height / 2};
    } else {
        at = {screen_width / 2 - dialog_width / 2, screen_height / 2 - dialog_height / 2};
    }
    // With a window at left -500 and width 600, x would be -500 + 300 - 210 = -410 and becomes 0.
    // There is no matching limit at the right or bottom edge.
    return {std::max(at.x, 0), std::max(at.y, 0)};
}

PinStatus pin_status(bool lock_on) {
    if (lock_on) return {"[ACTIVE] 6-Digit PIN Protection is ENABLED across all app actions.", 0x16A34A};
    return {"[NOT SET] PIN protection is NOT configured. Create a 6-digit PIN below to activate app lock.", 0xB45309};
}

void set_or_change_pin(ConfigManager& config, const PinFlowUi& ui) {
    const ConfigMap data = config.snapshot();
    if (pin_lock_flag(data)) {
        const auto current = ask(ui, "Current Password", "Enter current password to verify:");
        // Cancelling ends the flow without a message; only a wrong entry gets one.
        if (!current) return;
        if (!verify_slowly(ui, stored_pin_record(data), *current)) {
            show(ui, MessageKind::Error, "Wrong Password", "Current password is incorrect.");
            return;
        }
    }
    const auto pin = ask(ui, "Set 6-Digit PIN", "Enter a 6-digit numeric PIN for App Lock:");
    // A cancelled question and a malformed PIN both end here with the same warning, before any key
    // is derived.
    if (!pin || !is_six_digits(*pin)) {
        show(ui, MessageKind::Warning, "Invalid PIN", "App PIN must be exactly 6 numeric digits (e.g. 123456).");
        return;
    }
    const auto confirmation = ask(ui, "Confirm Password", "Confirm new password:");
    if (!confirmation || *confirmation != *pin) {
        show(ui, MessageKind::Error, "Mismatch", "Passwords do not match.");
        return;
    }
    std::optional<std::string> record;
    // The slow derivation waits until both entries agree, so a typing mistake costs no time.
    run_slow(ui, [&] { record = new_pin_record(*pin); });
    if (!record) {
        // Without a random salt there is no sound record to store; the old one stays.
        diagnostics::line() << "[ERROR] PIN lock: the system's random source failed; the PIN was not set";
        show(ui, MessageKind::Error, "PIN Not Set", "The PIN could not be set: the system's random source failed.");
        return;
    }
    // The record and the flag are saved here in one go; on failure the earlier lock, if there was
    // one, still applies.
    if (!store_lock(config, true, *record)) {
        show(ui, MessageKind::Error, "PIN Not Set", PIN_NOT_SAVED_MESSAGE);
        return;
    }
    if (ui.show_status) ui.show_status(true);
    show(ui, MessageKind::Info, "PIN Configured",
         "6-Digit master PIN set successfully. Security lock is now ACTIVE across all modes, rules, and sections.");
}

void disable_pin(ConfigManager& config, const PinFlowUi& ui) {
    const ConfigMap data = config.snapshot();
    if (!pin_lock_flag(data)) {
        show(ui, MessageKind::Info, "Not Enabled", "Password lock is not currently enabled.");
        return;
    }
    const auto current = ask(ui, "Password Required", "Enter current password to disable lock:");
    if (!current) return;
    if (!verify_slowly(ui, stored_pin_record(data), *current)) {
        show(ui, MessageKind::Error, "Wrong Password", "Incorrect password.");
        return;
    }
    // The record is emptied along with the flag, so pin_lock_on is false on both counts and no old
    // key stays behind in the setting.
    if (!store_lock(config, false, "")) {
        show(ui, MessageKind::Error, "Not Disabled", PIN_DISABLE_NOT_SAVED_MESSAGE);
        return;
    }
    if (ui.show_status) ui.show_status(false);
    show(ui, MessageKind::Info, "Disabled", "Password lock disabled successfully.");
}

}  // namespace varto::ui
