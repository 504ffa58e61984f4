// View logic of "Active Rules": every stored allow/block decision of every mode in one
// table, its mode filter and search, the counts label, the row colours, and what the
// five buttons and the add dialog change in the configuration and in the firewall.
// The window only draws the rows it is handed and shows the questions and messages
// asked for here; the core is reached through plain hooks, each of which may be empty.
//
// Runs on the window thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "ui/model/live_table.h"
#include "ui/model/mode_selector.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

inline constexpr std::string_view RULES_BOX_TITLE = "Program Control - Saved Permissions & Prompt Decisions";
inline constexpr std::string_view RULES_FILTER_LABEL = "Mode Filter:";
inline constexpr std::string_view RULES_SEARCH_LABEL = "Search:";
inline constexpr int RULES_FILTER_CHARS = 14;
inline constexpr int RULES_SEARCH_CHARS = 22;
inline constexpr int RULES_TABLE_ROWS = 14;
inline constexpr Rgb RULES_STATS_FG = 0x004080;
inline constexpr Rgb RULE_ALLOWED_FG = 0x155724;
inline constexpr Rgb RULE_BLOCKED_FG = 0x721C24;

inline constexpr FontLook FONT_RULES_BAR_LABEL{"Tahoma", 9, true};
inline constexpr FontLook FONT_RULES_BAR_INPUT{"Tahoma", 9, false};
inline constexpr FontLook FONT_RULES_STATS{"Tahoma", 8, true};

inline constexpr std::size_t RULES_COLUMN_COUNT = 5;
inline constexpr std::array<LiveColumn, RULES_COLUMN_COUNT> RULES_COLUMNS = {{
    {"name", "Application", 140, CellAlign::Left},
    {"mode", "Mode", 85, CellAlign::Center},
    {"action", "Permission", 85, CellAlign::Center},
    {"path", "Executable Path", 340, CellAlign::Left},
    {"source", "Rule Origin", 120, CellAlign::Center},
}};
// A row's cells in column order.
std::array<std::string, RULES_COLUMN_COUNT> rule_cells(const DecisionRecord& record);
// The text colour of a row: its tag `allowed` or `blocked`.
Rgb rule_row_color(const DecisionRecord& record);

// The mode filter's choices, the first one initial. `mode` is the record mode kept and
// the one "Clear Rules for Mode" clears; empty for every mode.
struct RulesFilterChoice {
    std::string_view text;
    std::string_view mode;
};
inline constexpr std::array<RulesFilterChoice, 4> RULES_FILTERS = {{
    {"All Modes", ""},
    {"Strict Mode", "strict"},
    {"Windows Mode", "windows"},
    {"Preset Mode", "preset"},
}};
// The mode a filter text keeps; empty (every mode) for any text not in the list.
std::string_view filter_mode(std::string_view filter_text);

// The bottom bar, left to right as drawn: three buttons on the left, then "Refresh
// List" and "Clear Rules for Mode" at the right end.
enum class RulesButton { Toggle, Delete, Add, Refresh, Clear };
struct RulesButtonLook {
    RulesButton button;
    std::string_view text;
    FontLook font;
    Rgb background;
    Rgb foreground;
    ButtonBorder border;
    bool right_side;
};
inline constexpr std::array<RulesButtonLook, 5> RULES_BUTTONS = {{
    {RulesButton::Toggle, "Toggle Permission (Allow / Block)", {"Segoe UI", 9, true}, 0xE0F2FE, 0x0369A1,
     ButtonBorder::Solid, false},
    {RulesButton::Delete, "Delete Rule", {"Segoe UI", 9, false}, 0xFEE2E2, 0xB91C1C, ButtonBorder::Solid, false},
    {RulesButton::Add, "+ Add Program Rule...", {"Segoe UI", 9, true}, 0x174984, 0xFFFFFF, ButtonBorder::Raised,
     false},
    {RulesButton::Refresh, "Refresh List", {"Segoe UI", 9, false}, 0xF3F4F6, 0x374151, ButtonBorder::Solid, true},
    {RulesButton::Clear, "Clear Rules for Mode", {"Segoe UI", 9, false}, 0xF3F4F6, 0x374151, ButtonBorder::Solid,
     true},
}};

// A row of smaller buttons above the bar: the user's data in and out. They share the
// look of "Refresh List".
inline constexpr std::string_view EXPORT_CSV_TEXT = "Export CSV\u2026";
enum class RulesDataButton { ExportDecisions, ImportDecisions, ExportCsv, Undo };
struct RulesDataButtonLook {
    RulesDataButton button;
    std::string_view text;
};
inline constexpr std::array<RulesDataButtonLook, 4> RULES_DATA_BUTTONS = {{
    {RulesDataButton::ExportDecisions, "Export Decisions\u2026"},
    {RulesDataButton::ImportDecisions, "Import Decisions\u2026"},
    {RulesDataButton::ExportCsv, EXPORT_CSV_TEXT},
    {RulesDataButton::Undo, "Undo Last Change"},
}};
inline constexpr FontLook FONT_RULES_DATA_BUTTON{"Segoe UI", 9, false};
inline constexpr Rgb RULES_DATA_BUTTON_BG = 0xF3F4F6;
inline constexpr Rgb RULES_DATA_BUTTON_FG = 0x374151;
// The rows as shown (filtered and searched), as a CSV file with the columns' headings.
std::string rules_csv(const std::vector<DecisionRecord>& rows);

// --- the add dialog --------------------------------------------------------------------
inline constexpr std::string_view FILE_CHOOSER_TITLE = "Select Program Executable";
struct FileType {
    std::string_view label;
    std::string_view pattern;
};
inline constexpr std::array<FileType, 2> FILE_CHOOSER_TYPES = {{
    {"Executable Files", "*.exe"},
    {"All Files", "*.*"},
}};

inline constexpr std::string_view ADD_DIALOG_TITLE = "Add Program Rule";
inline constexpr int ADD_DIALOG_WIDTH = 460;
inline constexpr int ADD_DIALOG_HEIGHT = 260;
inline constexpr Rgb ADD_DIALOG_BG = 0xF8FAFC;
// How far left of and above the main window's centre the dialog starts.
inline constexpr int ADD_DIALOG_OFFSET_X = 210;
inline constexpr int ADD_DIALOG_OFFSET_Y = 120;
inline constexpr int ADD_HEADER_HEIGHT = 38;
inline constexpr Rgb ADD_HEADER_BG = 0x174984;
inline constexpr std::string_view ADD_HEADER_TEXT = "CONFIGURE PROGRAM RULE";
inline constexpr FontLook FONT_ADD_HEADER{"Segoe UI", 10, true};
inline constexpr FontLook FONT_ADD_PROGRAM{"Segoe UI", 9, true};
inline constexpr Rgb ADD_PROGRAM_FG = 0x1E293B;
inline constexpr FontLook FONT_ADD_ROW_LABEL{"Segoe UI", 9, true};
inline constexpr Rgb ADD_ROW_LABEL_FG = 0x334155;
inline constexpr int ADD_ROW_LABEL_CHARS = 14;
inline constexpr FontLook FONT_ADD_CHOICE{"Segoe UI", 9, false};
inline constexpr int ADD_CHOICE_CHARS = 28;
inline constexpr std::string_view ADD_TARGET_LABEL = "Target Mode:";
inline constexpr std::string_view ADD_PERMISSION_LABEL = "Permission:";
inline constexpr std::string_view ADD_SAVE_TEXT = "Save Rule";
inline constexpr FontLook FONT_ADD_SAVE{"Tahoma", 9, true};
inline constexpr Rgb ADD_SAVE_BG = 0xD4EDDA;
inline constexpr std::string_view ADD_CANCEL_TEXT = "Cancel";
inline constexpr FontLook FONT_ADD_CANCEL{"Tahoma", 9, false};

// The target modes, the first one initial. `mode` "all" stands for preset, windows and
// strict in that order.
struct AddTargetChoice {
    std::string_view text;
    std::string_view mode;
};
inline constexpr std::array<AddTargetChoice, 4> ADD_TARGETS = {{
    {"Preset Mode (Silent Whitelist)", "preset"},
    {"Windows Mode (OS Essentials)", "windows"},
    {"Strict Mode (Interactive Prompts)", "strict"},
    {"All Modes (Global Policy)", "all"},
}};
inline constexpr std::array<std::string_view, 2> ADD_PERMISSIONS = {"Allow Access", "Block Connection"};

// The modes a rule goes to for a target text, in order; `preset` for a text not listed.
std::vector<std::string> add_target_modes(std::string_view target_text);
// Allow when the permission text, lower-cased, contains "allow".
bool add_permission_allows(std::string_view permission_text);
// The dialog's top-left corner: centred over the main window's rectangle by the fixed
// offsets (`offset_x`, `offset_y` are half the dialog's size in device pixels), never
// left of or above the screen's origin.
struct DialogCorner {
    int left;
    int top;
    bool operator==(const DialogCorner&) const = default;
};
DialogCorner add_dialog_position(int owner_left, int owner_top, int owner_width, int owner_height, int offset_x,
                                int offset_y);

// --- refilling ------------------------------------------------------------------------------
// "Total: N | Allowed: A | Blocked: B" over every record, whatever is filtered.
std::string rules_counts_text(const std::vector<DecisionRecord>& records);
// Indexes of the records the filter and search keep, in order. The search is trimmed and
// matched without letter case against name and path.
std::vector<std::size_t> kept_rules(const std::vector<DecisionRecord>& records, std::string_view filter_text,
                                    std::string_view search_text);

struct RulesShown {
    std::string counts;
    std::vector<DecisionRecord> rows;
};

// --- the changes ---------------------------------------------------------------------------
inline constexpr std::string_view TOGGLE_GATE_REASON = "Toggle Rule Permission";
inline constexpr std::string_view DELETE_GATE_REASON = "Delete Firewall Rule";
inline constexpr std::string_view CLEAR_GATE_REASON = "Clear Firewall Rules";
inline constexpr std::string_view ADD_GATE_REASON = "Add Program Rule";
inline constexpr std::string_view TOGGLE_NO_SELECTION = "Please select a rule to toggle.";
inline constexpr std::string_view DELETE_NO_SELECTION = "Please select a rule to delete.";
inline constexpr std::string_view CLEAR_UNDO_LABEL = "Clear Rules for Mode";
inline constexpr std::string_view DELETE_UNDO_LABEL = "Delete Rule";
inline constexpr std::string_view CLEAR_DONE_TEXT = "Selected rules cleared and firewall refreshed.";
inline constexpr std::string_view CLEAR_FAILED_TEXT =
    "\u26A0 The stored rules could not be removed from the firewall; it may still hold rules that are no longer "
    "listed.";

// What the user chose in the add dialog, as the drop-downs show it.
struct AddRuleChoice {
    std::string target_text;
    std::string permission_text;
};

struct RulesTableHooks {
    // The PIN gate; refusing leaves no trace.
    std::function<bool(const std::string& reason)> require_app_password;
    // FirewallManager::set_app_rule(path, allow, target_mode): true when the rule is in place.
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_app_rule;
    // FirewallManager::delete_app_rule(path): every firewall rule of the program.
    std::function<void(const std::string& path)> delete_app_rule;
    // FirewallManager::clear_pelmor_rules(false): true when the rules were removed.
    std::function<bool()> clear_pelmor_rules;
    // FirewallManager::apply_mode(mode) in the background.
    std::function<void(const std::string& mode)> apply_mode;
    // TrafficMonitor::sever_app_by_path(path); empty when there is no monitor.
    std::function<void(const std::string& path)> sever_app_by_path;
    // The programs checklist's box of the program named `name`, when it has one.
    std::function<void(const std::string& name, bool ticked)> set_checklist_box;
    // The main window's current mode.
    std::function<std::string()> current_mode;
    // Tells the user that the firewall does not follow a stored decision, as a mode
    // application that did not reach the firewall is told.
    std::function<void(const ModeOutcome& outcome)> report_failure;
    // Refills the table from the configuration.
    std::function<void()> refill;
    // The information box and the yes/no question titled "Varto Firewall".
    std::function<void(const std::string& text)> inform;
    std::function<bool(const std::string& question)> confirm;
    // The system's file chooser: the chosen file's full path, none when cancelled.
    std::function<std::optional<std::string>()> choose_program;
    // Keeps the stored values of `keys` before a bulk change, so that "Undo Last Change"
    // can put them back (UndoJournal::keep).
    std::function<void(std::string_view label, const std::vector<std::string>& keys)> keep_for_undo;
    // The add dialog for the chosen file: none on Cancel or when closed.
    std::function<std::optional<AddRuleChoice>(const std::string& path)> ask_rule;
};

class RulesTable {
public:
    RulesTable(ConfigManager& config, RulesTableHooks hooks);

    // The counts and the rows to show for the filter and search texts.
    RulesShown shown(std::string_view filter_text, std::string_view search_text) const;

    // The buttons; `selected` is the first selected row, if any.
    void toggle(const std::optional<DecisionRecord>& selected);
    void remove(const std::optional<DecisionRecord>& selected);
    void clear_for_filter(std::string_view filter_text);
    void add_custom_rule();
    // "Save Rule" of the add dialog for the file at `path`.
    void save_custom_rule(const std::string& path, const AddRuleChoice& choice);

private:
    bool gate(std::string_view reason) const;
    // The program's rule for `mode`; false when the firewall did not take it.
    bool enforce(const std::string& path, bool allow, const std::string& mode);
    void inform(std::string_view text) const;
    void refill() const;
    void keep_for_undo(std::string_view label) const;

    ConfigManager& config_;
    RulesTableHooks hooks_;
};

// The questions and messages, for the view and the tests.
std::string delete_question(const DecisionRecord& record);
std::string clear_question(std::string_view filter_text);
std::string rule_saved_text(std::string_view file_name, std::string_view target_text, bool allow);
// Why a chosen file can have no rule, or nothing when it can: a firewall rule names its
// program between double quotes.
std::optional<std::string> unnamed_program_reason(std::string_view path);

}  // namespace varto::ui
