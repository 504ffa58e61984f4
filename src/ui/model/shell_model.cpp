/*
 * Holds the window shell's decisions apart from its drawing: which sidebar line is bold, what
 * closing the window does, how the program quits, and when a password gate is asked. The functions
 * that read the configuration fall back to a default when a key is missing. The quit steps and the
 * creation of the mode bar catch exceptions and log them, so one failure does not stop what
 * follows. The mode bar is owned by the caller, whose pointer is filled on demand.
 */
#include "ui/model/shell_model.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/startup/clean_exit_flag.h"
#include "platform/diagnostics.h"
#include "platform/winpath.h"

namespace varto::ui {

namespace {

// "Program Control" and " > Main" open the same view, so a view name alone does not identify one
// entry.
constexpr NavEntry SIDEBAR[] = {
    {"Overview", NavKind::TopLevel, VIEW_OVERVIEW},
    {"Firewall", NavKind::TopLevel, VIEW_FIREWALL},
    {"Program Control", NavKind::TopLevel, VIEW_PROGRAM_CONTROL_MAIN},
    {" > Main", NavKind::SubItem, VIEW_PROGRAM_CONTROL_MAIN},
    {" > Programs", NavKind::SubItem, VIEW_PROGRAM_CONTROL_PROGRAMS},
    {" > Active Rules", NavKind::SubItem, VIEW_PROGRAM_CONTROL_RULES},
    {"Alerts & Logs", NavKind::TopLevel, VIEW_ALERTS_LOGS},
    {PENDING_DECISIONS_TITLE, NavKind::TopLevel, VIEW_PENDING_DECISIONS},
    {"Privacy & Policy", NavKind::TopLevel, VIEW_PRIVACY},
    {"URL Blocker", NavKind::TopLevel, VIEW_URL_BLOCKER},
    {"Settings", NavKind::TopLevel, VIEW_SETTINGS_EXT},
};

// The position here is the index used by bold_sub_item and sub_item_fonts, so the order has to
// follow the SubItem entries above.
constexpr std::string_view SUB_ITEM_VIEWS[SUB_ITEM_COUNT] = {
    VIEW_PROGRAM_CONTROL_MAIN, VIEW_PROGRAM_CONTROL_PROGRAMS, VIEW_PROGRAM_CONTROL_RULES};

constexpr QuickTaskEntry QUICK_TASKS[] = {
    {"Toggle Desktop Widget", QuickTask::ToggleDesktopWidget},
    {"Check for Updates", QuickTask::CheckForUpdates},
    {"Reset Firewall Rules", QuickTask::ResetFirewallRules},
    {"Clear Local Logs", QuickTask::ClearLocalLogs},
    {"Toggle Windows Startup", QuickTask::ToggleWindowsStartup},
};

// Runs one quit step; a failure is reported and the quit goes on.
void run_step(const char* name, const std::function<void()>& step) {
    if (!step) return;
    // An exception that escaped here would skip the later steps, among them the exit request.
    try {
        step();
    } catch (const std::exception& e) {
        diagnostics::line() << "[WARN] Quit: " << name << ": " << e.what();
    } catch (...) {
        diagnostics::line() << "[WARN] Quit: " << name << ": unknown failure";
    }
}

}  // namespace

bool is_known_view(std::string_view view) {
    return std::find(VIEW_NAMES.begin(), VIEW_NAMES.end(), view) != VIEW_NAMES.end();
}

std::span<const NavEntry> sidebar_entries() { return SIDEBAR; }

std::optional<std::size_t> bold_sub_item(std::string_view view) {
    for (std::size_t i = 0; i < SUB_ITEM_COUNT; ++i) {
        if (SUB_ITEM_VIEWS[i] == view) return i;
    }
    return std::nullopt;
}

std::array<FontLook, SUB_ITEM_COUNT> sub_item_fonts(std::string_view view) {
    std::array<FontLook, SUB_ITEM_COUNT> fonts;
    fonts.fill(FONT_SUB_ITEM);
    // With no match, as for a top-level view such as the settings, all fonts stay plain.
    if (auto bold = bold_sub_item(view)) fonts[*bold] = FONT_SUB_ITEM_ACTIVE;
    return fonts;
}

std::span<const QuickTaskEntry> quick_tasks() { return QUICK_TASKS; }

std::string about_text() {
    std::string text;
    text.append(APP_NAME).append(" v").append(APP_VERSION).append("\n");
    text += "\n";
    text += "\n";
    text += "Enterprise Kernel Defense & Threat Shield\n";
    text += "Pro-Level MSX Decoding & Exploit Prevention: ARMED\n";
    text += "100% Zero-Telemetry Certified.";
    return text;
}

CloseAction close_action(const ConfigMap& data) {
    if (!data.is_object()) return CloseAction::HideWindow;
    auto it = data.find("minimize_to_tray");
    // A missing key hides the window, but a stored value that is not a boolean falls through to
    // quitting, the same as false.
    if (it == data.end() || (it->is_boolean() && it->get<bool>())) return CloseAction::HideWindow;
    return CloseAction::QuitWithAuth;
}

bool write_clean_exit_flag(const std::string& data_dir) { return startup::write_clean_exit_flag(data_dir); }

void run_quit_sequence(const QuitSteps& steps) {
    // The order matters: the flag is tried before any teardown begins, and the exit is requested
    // only after the cleanup and the window have had their turn.
    run_step("clean-exit flag", steps.write_flag);
    run_step("monitor stop", steps.stop_monitor);
    run_step("emergency cleanup", steps.emergency_cleanup);
    run_step("window", steps.destroy_window);
    run_step("exit request", steps.request_exit);
}

bool gate_allows(const std::function<bool(const std::string&)>& gate, const std::string& reason) {
    return !gate || gate(reason);
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    // Only a to z change; the bytes of other UTF-8 characters pass through untouched.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return upper;
}

std::string switch_mode_reason(std::string_view mode) { return "Switch Mode to " + ascii_upper(mode); }

std::string rule_refused_text(std::string_view program_path) {
    return "\u26A0 The firewall did not accept the rule for " + winpath::file_name(program_path) + ".";
}

bool mode_selection_allowed(std::string_view current_mode, std::string_view mode,
                            const std::function<bool(const std::string&)>& gate) {
    // Choosing the mode already in force skips the gate; a switch to "strict" asks with the reason
    // "Switch Mode to STRICT".
    if (mode == current_mode) return true;
    return gate_allows(gate, switch_mode_reason(mode));
}

bool mode_bar_wanted_at_start(const ConfigMap& data) {
    if (!data.is_object()) return true;
    auto position = data.find("widget_position");
    if (position == data.end() || !position->is_object()) return true;
    auto visible = position->find("visible");
    if (visible == position->end()) return true;
    // Absent settings mean a visible bar, yet a stored value that is not a boolean counts as
    // hidden.
    return visible->is_boolean() && visible->get<bool>();
}

void init_mode_bar(std::unique_ptr<DesktopModeBar>& bar, const ModeBarFactory& factory) {
    // An existing bar is kept, so repeated calls do not build a second one.
    if (bar || !factory) return;
    try {
        bar = factory();
        if (!bar) diagnostics::line() << "[WARN] Desktop Widget init: the bar was not created";
    } catch (const std::exception& e) {
        bar.reset();
        diagnostics::line() << "[WARN] Desktop Widget init: " << e.what();
    } catch (...) {
        bar.reset();
        diagnostics::line() << "[WARN] Desktop Widget init: unknown failure";
    }
}

ModeBarToggle toggle_mode_bar(std::unique_ptr<DesktopModeBar>& bar, const ModeBarFactory& factory) {
    // Read before init_mode_bar, which may fill the pointer and would make a new bar look like an
    // old one.
    const bool existed = bar != nullptr;
    init_mode_bar(bar, factory);
    if (!bar) return ModeBarToggle::Unavailable;
    // A bar made just now for this click (it was hidden at start) is what the user asked
    // to see: hiding it at once would answer the click with "hidden" and nothing else.
    if (existed && bar->is_shown()) {
        bar->hide_widget();
        return ModeBarToggle::Hidden;
    }
    bar->show_widget();
    return ModeBarToggle::Shown;
}

}  // namespace varto::ui
