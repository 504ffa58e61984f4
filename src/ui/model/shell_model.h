// View logic of the dashboard shell: the window's fixed texts and sizes, the sidebar
// table, which sub-item is bold for a view, what the close button does, the mode bar
// toggle and the order of an orderly quit. No toolkit here: the Win32 layer draws
// what these functions decide.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/config/config_manager.h"
#include "ui/model/desktop_mode_bar.h"

namespace varto::ui {

// --- the window ------------------------------------------------------------------
inline constexpr std::string_view WINDOW_TITLE = "Varto Firewall - Enterprise Defense";
inline constexpr std::string_view MESSAGE_BOX_TITLE = "Varto Firewall";
// Sizes in pixels at 96 DPI; the Win32 layer scales them by the window's DPI.
inline constexpr int WINDOW_WIDTH = 860;
inline constexpr int WINDOW_HEIGHT = 600;
inline constexpr int WINDOW_MIN_WIDTH = 800;
inline constexpr int WINDOW_MIN_HEIGHT = 560;
inline constexpr int HEADER_HEIGHT = 72;
inline constexpr int LOGO_SIZE = 56;
inline constexpr int LOGO_LEFT = 14;
inline constexpr int LOGO_GAP = 10;
inline constexpr int SIDEBAR_WIDTH = 175;
inline constexpr int CONTENT_MARGIN = 6;
inline constexpr int SUB_ITEM_INDENT = 24;
inline constexpr int QUICK_TASKS_MARGIN = 10;
inline constexpr int GROUP_BOX_MARGIN = 10;

inline constexpr std::string_view HEADER_TITLE = "VARTO FIREWALL";
inline constexpr std::string_view HEADER_SUBTITLE = "ENTERPRISE KERNEL DEFENSE & THREAT SHIELD";
inline constexpr std::string_view HEADER_CREDIT = "";
inline constexpr std::string_view HEADER_WIDGET_BUTTON = "Desktop Widget";

// Image files looked up in the assets folder; each missing one is left out.
inline constexpr std::string_view ICON_FILE = "app_icon.ico";
inline constexpr std::string_view HEADER_LOGO_FILE = "widget_logo.png";
inline constexpr std::string_view FALLBACK_LOGO_FILE = "logo.png";

struct FontLook {
    std::string_view face;
    int points;
    bool bold;
    bool italic = false;
    bool operator==(const FontLook&) const = default;
};
inline constexpr FontLook FONT_HEADER_TITLE{"Impact", 22, false};
inline constexpr FontLook FONT_HEADER_SUBTITLE{"Tahoma", 7, true};
inline constexpr FontLook FONT_HEADER_CREDIT{"Tahoma", 7, false};
inline constexpr FontLook FONT_HEADER_BUTTON{"Tahoma", 8, true};
inline constexpr FontLook FONT_NAV{"Tahoma", 9, true};
inline constexpr FontLook FONT_SUB_ITEM{"Tahoma", 9, false};
inline constexpr FontLook FONT_SUB_ITEM_ACTIVE{"Tahoma", 9, true};
inline constexpr FontLook FONT_QUICK_HEADING{"Tahoma", 8, true};
inline constexpr FontLook FONT_QUICK_TASK{"Tahoma", 8, false};
inline constexpr FontLook FONT_HELP_ABOUT{"Tahoma", 9, true};
inline constexpr FontLook FONT_GROUP_TITLE{"Tahoma", 9, false};

// --- views -------------------------------------------------------------------------
inline constexpr std::string_view VIEW_OVERVIEW = "overview";
inline constexpr std::string_view VIEW_FIREWALL = "firewall";
inline constexpr std::string_view VIEW_PROGRAM_CONTROL_MAIN = "program_control_main";
inline constexpr std::string_view VIEW_PROGRAM_CONTROL_PROGRAMS = "program_control_programs";
inline constexpr std::string_view VIEW_PROGRAM_CONTROL_RULES = "program_control_rules";
inline constexpr std::string_view VIEW_ALERTS_LOGS = "alerts_logs";
inline constexpr std::string_view VIEW_PRIVACY = "privacy";
inline constexpr std::string_view VIEW_URL_BLOCKER = "url_blocker";
inline constexpr std::string_view VIEW_SETTINGS_EXT = "settings_ext";
inline constexpr std::string_view VIEW_PENDING_DECISIONS = "pending_decisions";
inline constexpr std::string_view PENDING_DECISIONS_TITLE = "Pending Decisions";

// Every view `show_view` can draw; any other name leaves the content area empty.
inline constexpr std::array<std::string_view, 10> VIEW_NAMES = {
    VIEW_PROGRAM_CONTROL_MAIN, VIEW_PROGRAM_CONTROL_PROGRAMS, VIEW_PROGRAM_CONTROL_RULES,
    VIEW_FIREWALL, VIEW_ALERTS_LOGS, VIEW_PENDING_DECISIONS, VIEW_OVERVIEW, VIEW_PRIVACY, VIEW_URL_BLOCKER,
    VIEW_SETTINGS_EXT};
bool is_known_view(std::string_view view);

enum class NavKind { TopLevel, SubItem };

struct NavEntry {
    std::string_view text;
    NavKind kind;
    std::string_view view;
};

// Navigation entries, top to bottom.
std::span<const NavEntry> sidebar_entries();

// The three Program Control sub-items, in sidebar order.
inline constexpr std::size_t SUB_ITEM_COUNT = 3;
// Index of the sub-item drawn bold while `view` is shown, or none.
std::optional<std::size_t> bold_sub_item(std::string_view view);
// The font of each sub-item while `view` is shown.
std::array<FontLook, SUB_ITEM_COUNT> sub_item_fonts(std::string_view view);

enum class QuickTask { ToggleDesktopWidget, CheckForUpdates, ResetFirewallRules, ClearLocalLogs, ToggleWindowsStartup };

struct QuickTaskEntry {
    std::string_view text;
    QuickTask task;
};
inline constexpr std::string_view QUICK_TASKS_HEADING = "Quick Tasks";
inline constexpr std::string_view HELP_ABOUT_TEXT = "Help & About";
std::span<const QuickTaskEntry> quick_tasks();

// --- about box ----------------------------------------------------------------------
std::string about_text();

// --- closing and quitting -------------------------------------------------------------
enum class CloseAction { HideWindow, QuitWithAuth };
// The close button: hide while `minimize_to_tray` is true or absent, else quit.
CloseAction close_action(const ConfigMap& data);

inline constexpr std::string_view QUIT_REASON = "Exit Varto Firewall";
inline constexpr std::string_view CLEAN_EXIT_FLAG_FILE = "clean_exit.flag";
inline constexpr std::string_view CLEAN_EXIT_FLAG_TEXT = "clean_exit";

// Writes "clean_exit" (no line break) into "clean_exit.flag" in `data_dir`, creating
// missing folders and replacing earlier content. False when it could not.
bool write_clean_exit_flag(const std::string& data_dir);

// The steps of an orderly quit, in the order they run. Every step runs even when an
// earlier one failed: a quit that stops half-way would leave the program running
// with its monitor stopped.
struct QuitSteps {
    std::function<void()> write_flag;
    std::function<void()> stop_monitor;
    std::function<void()> emergency_cleanup;
    std::function<void()> destroy_window;
    std::function<void()> request_exit;
};
void run_quit_sequence(const QuitSteps& steps);

// The password gate with an absent gate meaning "no lock".
bool gate_allows(const std::function<bool(const std::string&)>& gate, const std::string& reason);

// --- mode selection from the tray or the mode bar ---------------------------------------
// Mode identifiers are ASCII; only a-z change.
std::string ascii_upper(std::string_view text);
// "Switch Mode to " and the mode in upper case (underscores kept).
std::string switch_mode_reason(std::string_view mode);
// What is shown in place of a success text when the firewall refused a program's
// rule: "⚠ The firewall did not accept the rule for <file name>."
std::string rule_refused_text(std::string_view program_path);
// Selecting another mode asks the gate; selecting the current one asks nothing.
bool mode_selection_allowed(std::string_view current_mode, std::string_view mode,
                            const std::function<bool(const std::string&)>& gate);

// --- the desktop mode bar hooks ----------------------------------------------------------
// Builds the bar; throws (with the reason as its text) when it cannot.
using ModeBarFactory = std::function<std::unique_ptr<DesktopModeBar>()>;

// At start the bar is created when `widget_position.visible` is true or absent.
bool mode_bar_wanted_at_start(const ConfigMap& data);

inline constexpr std::string_view MODE_BAR_HIDDEN_MESSAGE =
    "Desktop Widget hidden. You can re-enable it from Quick Tasks anytime.";

// Creates the bar when there is none. A failed creation prints
// "[WARN] Desktop Widget init: <reason>" and leaves `bar` empty so the next toggle tries
// again. Without a factory (the bar is not part of this build) nothing happens.
void init_mode_bar(std::unique_ptr<DesktopModeBar>& bar, const ModeBarFactory& factory);

enum class ModeBarToggle { Unavailable, Hidden, Shown };
// Hides a shown bar (the caller then tells the user how to bring it back), shows a
// hidden one. A bar that does not exist yet is created and shown.
ModeBarToggle toggle_mode_bar(std::unique_ptr<DesktopModeBar>& bar, const ModeBarFactory& factory);

}  // namespace varto::ui
