/*
 * Supplies the selector's texts and looks from one table and carries a mode change through a fixed
 * series of hooks. Slider clicks and lock radios go through the gated selection, which hands over
 * to the ungated one; that updates the selector's own state before running hooks.
 * `ModeEnforcement` stands apart from the selector: it is fed the outcome of each application, and
 * the badge and the tooltip read the failure it remembers. The chosen mode and the enforced one
 * can therefore differ, and the badge then shows the failure instead of the mode.
 */
#include "ui/model/mode_selector.h"

#include "platform/diagnostics.h"

#include <array>

#include "ui/model/tray_menu.h"

namespace varto::ui {
namespace {

constexpr std::array<ModeTexts, 5> SLIDER_MODES{{
    {"sandbox", "Sandbox", "Sandbox (Killswitch)",
     "Strictly blocks all incoming and outgoing traffic. Serves as an instant air-gap killswitch. No network "
     "packet can enter or leave this computer."},
    {"strict", "Strict", "Strict (Zero-Trust)",
     "Programs must ask for Internet access. Every unknown connection attempt prompts for your explicit "
     "approval."},
    {"windows", "Windows", "Windows Mode (OS Essentials Only)",
     "All Windows whitelist and essential services are allowed to connect (DNS, DHCP, Windows Update, "
     "Defender). All third-party software is prompted or follows saved decisions."},
    {"preset", "Preset", "Preset Mode (Silent Whitelist)",
     "Only programs explicitly added in Preset Rules are allowed. Windows essentials are always permitted. All "
     "other apps are silently blocked :  no popups or notifications."},
    {"allow_all", "Allow All", "Allow All Mode (Unrestricted Access)",
     "All applications and connections are fully permitted without any restrictions, blocking rules, or "
     "prompts. All Varto Firewall rules are temporarily suspended."},
}};

constexpr ModeTexts STANDARD_MODE{"", "", "Standard", "Standard protection"};

}  // namespace

std::span<const ModeTexts> slider_modes() { return SLIDER_MODES; }

// The alias affects texts only: for `user` the returned `mode` field reads `preset`. The views in
// the result point to literals, so the copy stays valid.
ModeTexts mode_texts(std::string_view mode) {
    if (mode == "user") mode = "preset";
    for (const ModeTexts& texts : SLIDER_MODES)
        if (texts.mode == mode) return texts;
    return STANDARD_MODE;
}

ButtonLook slider_button_look(std::string_view button_mode, std::string_view current_mode) {
    const std::string name(mode_texts(button_mode).name);
    // Compares raw identifiers, without the `user` alias. While `user` is current no slider button
    // is marked, though the badge reads PRESET.
    if (button_mode == current_mode)
        return {"[x]  " + name, FONT_SLIDER_BUTTON_ACTIVE, 0xFFFFFF, 0x174984, 0xFFFFFF, 0x143E70, ButtonBorder::Sunken};
    return {"[ ]  " + name, FONT_SLIDER_BUTTON, 0x222222, 0xFFFFFF, 0x000000, 0xE2E8F0, ButtonBorder::Solid};
}

std::string status_badge_text(std::string_view current_mode) {
    return "[ACTIVE: " + ascii_upper(mode_texts(current_mode).name) + " MODE]";
}

bool ModeEnforcement::application_ended(const ModeOutcome& outcome) {
    std::optional<std::string> failure;
    if (!outcome.applied) failure = "Mode " + ascii_upper(outcome.mode) + " not applied: " + outcome.reason;
    // Compares the whole message, including its absence. A repeated identical failure or a second
    // success returns false; a new reason, or a success after a failure, returns true.
    if (failure == failure_) return false;
    failure_ = std::move(failure);
    return true;
}

StatusBadge status_badge(std::string_view current_mode, const ModeEnforcement& enforcement) {
    if (enforcement.failure()) return {*enforcement.failure(), MODE_FAILURE_FG, MODE_FAILURE_BG};
    return {status_badge_text(current_mode), MODE_STATUS_FG, MODE_STATUS_BG};
}

std::string tray_tooltip(const ModeEnforcement& enforcement) {
    if (!enforcement.failure()) return std::string(TRAY_TOOLTIP);
    return "Varto Firewall - " + *enforcement.failure();
}

std::string_view lock_title(bool auto_lock_active) { return auto_lock_active ? "On (Locked)" : "Off"; }

std::string_view lock_description(bool auto_lock_active) {
    return auto_lock_active ? "Automatic Internet lock is ENGAGED. All network traffic is strictly blocked."
                            : "Automatic Internet lock is disabled.";
}

std::string_view lock_target_mode(bool lock_on) { return lock_on ? "sandbox" : "windows"; }

bool mode_closes_prompts(std::string_view mode) {
    return mode == "preset" || mode == "sandbox" || mode == "allow_all";
}

// The lock state is read from the member, because the parameter has been moved from by then. This
// relies on `current_mode_` being declared before `auto_lock_active_`.
ModeSelector::ModeSelector(std::string current_mode, ModeSelectionHooks hooks)
    : current_mode_(std::move(current_mode)), auto_lock_active_(current_mode_ == "sandbox"), hooks_(std::move(hooks)) {}

bool ModeSelector::select_with_auth(const std::string& mode) {
    // A refusal returns before state or hooks are touched. Choosing the mode already current skips
    // the question but still runs the full selection, so it applies the mode again.
    if (!mode_selection_allowed(current_mode_, mode, hooks_.require_app_password)) return false;
    select(mode);
    return true;
}

void ModeSelector::select(const std::string& mode) {
    // Set before the hooks run, so a hook that asks the selector for the current mode gets the new
    // one.
    current_mode_ = mode;
    if (hooks_.store_mode) hooks_.store_mode(mode);
    auto_lock_active_ = mode == "sandbox";
    if (mode_closes_prompts(mode) && hooks_.close_prompts) hooks_.close_prompts();
    if (hooks_.apply_mode) {
        // A failure here is logged and the steps go on, so the visuals and the bar still move to
        // the chosen mode. The selection is not rolled back.
        try {
            hooks_.apply_mode(mode);
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] Mode switch: " << failure.what();
        }
    }
    if (hooks_.refresh_visuals) hooks_.refresh_visuals();
    if (hooks_.update_mode_bar) {
        try {
            hooks_.update_mode_bar(mode);
        } catch (...) {
            // The bar is a convenience; the mode is already in force.
        }
    }
}

bool ModeSelector::lock_toggled(bool lock_on) {
    // Holds the clicked state while the gate is asking. If "On" is clicked in `windows` mode and
    // refused, the flag goes true, then back to false because the mode is still `windows`. When
    // accepted, the selection sets the flag itself.
    auto_lock_active_ = lock_on;
    if (!select_with_auth(std::string(lock_target_mode(lock_on)))) auto_lock_active_ = current_mode_ == "sandbox";
    return auto_lock_active_;
}

}  // namespace varto::ui
