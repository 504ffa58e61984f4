// The programs checklist of the preset whitelist: one tick per installed program, a
// tick meaning "allowed". The ticks are filled once from the start-up scan (seeding
// the stored checklist on a first start) and live as long as the window; the view
// only draws them. Stored as `user_mode_allowed_apps` (by display name) and as the
// per-executable verdicts of `preset_rules`, which the preset mode enforces.
//
// Window thread only, except `apply_single_app_toggle` and the ticks' queue, which a
// worker drains.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config/config_manager.h"
#include "core/services/app_scanner/app_scanner.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

// Each matched as a part of the lower-cased display name.
inline constexpr std::array<std::string_view, 5> DEVELOPER_TOOL_WORDS{"antigravity", "code", "python", "node",
                                                                      "visual studio"};
inline constexpr std::array<std::string_view, 7> BROWSER_WORDS{"chrome", "firefox", "edge",   "brave",
                                                               "opera",  "vivaldi", "tor"};

// --- the view's texts and looks ---------------------------------------------------------
inline constexpr std::string_view PROGRAMS_BOX_TITLE = "Preset Rules :  Program Whitelist";
inline constexpr std::string_view FILTER_LABEL_TEXT = "Filter:";
inline constexpr std::string_view SELECT_ALL_TEXT = "Select All";
inline constexpr std::string_view DESELECT_ALL_TEXT = "Deselect All";
inline constexpr std::string_view ALLOW_BROWSERS_TEXT = "Allow Browsers";
inline constexpr std::string_view APPLY_PRESET_TEXT = "Apply to Preset Mode";
inline constexpr FontLook FONT_FILTER_LABEL{"Tahoma", 8, true};
inline constexpr FontLook FONT_FILTER_ENTRY{"Tahoma", 9, false};
inline constexpr FontLook FONT_BULK_BUTTON{"Tahoma", 8, false};
inline constexpr FontLook FONT_APPLY_BUTTON{"Tahoma", 9, true};
inline constexpr FontLook FONT_PROGRAM_NAME{"Tahoma", 9, false};
inline constexpr FontLook FONT_PROGRAM_DETAIL{"Tahoma", 8, false};
inline constexpr int FILTER_ENTRY_CHARS = 24;
inline constexpr Rgb APPLY_BUTTON_BG = 0xDCE4EE;
inline constexpr Rgb PROGRAM_DETAIL_FG = 0x777777;
inline constexpr Rgb PROGRAM_ROW_BG = 0xFFFFFF;

// --- gate reasons and messages -----------------------------------------------------------
inline constexpr std::string_view SINGLE_TICK_REASON = "Change Application Permission";
inline constexpr std::string_view SELECT_ALL_REASON = "Select All Applications";
inline constexpr std::string_view DESELECT_ALL_REASON = "Deselect All Applications";
inline constexpr std::string_view ALLOW_BROWSERS_REASON = "Allow Browsers Only";
inline constexpr std::string_view APPLY_PRESET_REASON = "Apply Preset Rules";
inline constexpr std::string_view APPLY_PRESET_UNDO_LABEL = "Apply to Preset Mode";
inline constexpr std::string_view PRESET_SAVED_MESSAGE =
    "Preset rules saved. Switch to Preset Mode on the Main tab to enforce.";
inline constexpr std::string_view PRESET_NOT_SAVED_MESSAGE =
    "\u26A0 The preset rules could not be saved; they were not applied to the firewall.";
inline constexpr std::string_view PRESET_NOT_APPLIED_MESSAGE =
    "\u26A0 The preset rules were saved, but the firewall did not apply Preset Mode.";
inline constexpr std::string_view SCANNING_PROGRAMS_TEXT = "Scanning installed programs\u2026";
inline constexpr std::string_view RESCAN_TEXT = "Rescan";

// Where the start-up scan is: until it has listed the programs, the checklist holds
// nothing to apply and its buttons stay off.
enum class ProgramScan { Scanning, Listed, Failed };

// What the view shows about the scan: whether the buttons work, the line above the
// list (empty once listed) and whether a rescan is offered.
struct ScanStatus {
    bool ready = false;
    std::string text;
    bool offer_rescan = false;
    bool operator==(const ScanStatus&) const = default;
};
ScanStatus scan_status(ProgramScan state, std::string_view failure);

// "Preset Mode applied!", a line break, then "<n> program(s) whitelisted. All others
// silently blocked."
std::string preset_applied_message(std::size_t ticked);

// The grey text beside a name: "Publisher: <publisher> | <executable>", the
// executable being "Auto-located" when the program has none.
std::string program_detail_text(const AppRecord& app);

// The tick a program gets when the stored checklist does not know it.
bool default_tick(std::string_view name);
bool is_browser_name(std::string_view name);

// One program of the checklist.
struct AppCheckbox {
    bool checked = false;
    AppRecord app;
};

// What the filter looks at of one row: the lower-cased name and executable.
struct ProgramRow {
    std::string name_lower;
    std::string executable_lower;
};

// The filter: the indexes of the rows shown for `query` (lower-cased and trimmed;
// empty shows every row), in row order.
std::vector<std::size_t> matching_rows(const std::vector<ProgramRow>& rows, std::string_view query);

class ProgramsChecklist {
public:
    // The scan's result, in its order; ticks from `config`'s stored checklist, else the
    // default tick. When the stored checklist has no entries at all, every program with
    // an executable is stored with its tick and the configuration saved. Replaces
    // whatever the checklist held; the scan counts as listed.
    void load(const std::vector<AppRecord>& apps, ConfigManager& config);
    // The scan failed (the checklist empties) or another one started.
    void scan_failed(std::string reason);
    void scan_started();
    ProgramScan scan_state() const { return scan_state_; }
    ScanStatus status() const { return scan_status(scan_state_, scan_failure_); }

    const std::vector<AppCheckbox>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    // The entry of a display name, or null.
    AppCheckbox* find(const std::string& name);
    const std::vector<ProgramRow>& rows() const { return rows_; }

    // The bulk buttons' effect on the ticks.
    void set_all(bool checked);
    void allow_browsers_only();
    // A user-mode answer: the first entry whose executable is `path` (letter case
    // ignored) gets `allow`. Its index, or none when no entry has that executable.
    std::optional<std::size_t> tick_executable(const std::string& path, bool allow);

    std::size_t ticked_count() const;
    // The stored checklist and the preset verdicts the ticks stand for.
    ConfigMap stored_checklist() const;
    ConfigMap preset_rules() const;

private:
    void clear();

    ProgramScan scan_state_ = ProgramScan::Scanning;
    std::string scan_failure_;
    std::vector<AppCheckbox> entries_;
    std::vector<ProgramRow> rows_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

// The window's side of the checklist's actions, each may be empty (then skipped).
struct ChecklistHooks {
    // The PIN gate: true while the lock is off or after the right PIN.
    std::function<bool(const std::string& reason)> require_app_password;
    std::function<std::string()> current_mode;
    // FirewallManager::apply_mode(mode), waited for (the window stays alive but busy
    // meanwhile): true when the firewall took the mode.
    std::function<bool(const std::string& mode)> apply_mode;
    // Runs a task on a worker thread.
    std::function<void(std::function<void()> task)> run_on_worker;
    // FirewallManager::set_app_rule(path, allow, target_mode): false when the firewall
    // did not take the rule.
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_app_rule;
    std::function<void(const std::string& path)> sever_app_by_path;
    // The information box.
    std::function<void(const std::string& text)> show_info;
    // Keeps the stored values of `keys` before a bulk change, so that "Undo Last Change"
    // can put them back (UndoJournal::keep).
    std::function<void(std::string_view label, const std::vector<std::string>& keys)> keep_for_undo;
    // A tick that did not reach the firewall, with the reason; called on the worker.
    std::function<void(const std::string& reason)> report_enforcement_failure;
};

class ChecklistActions {
public:
    ChecklistActions(ProgramsChecklist& checklist, ConfigManager& config, ChecklistHooks hooks);

    // A single check box, already flipped. False when the gate refused: the tick is back
    // as it was and nothing was stored. The firewall hears of ticks through one queue
    // drained by one worker at a time: ticks of one program reach it in the order they
    // were made, and a program ticked again before its turn gets only its latest tick.
    bool on_checkbox_toggled(const std::string& name);
    // Worker side of a single tick.
    void apply_single_app_toggle(const std::string& executable, bool is_allow);
    // The bulk buttons: false when the gate refused or the scan has not listed the
    // programs (no tick changed).
    bool select_all();
    bool deselect_all();
    bool select_browsers_only();
    // "Apply to Preset Mode" (`show_prompt` true) and the bulk buttons' silent apply:
    // the entries of the checklist replace their own stored records and verdicts;
    // records of programs the scan did not list (decided in prompts or in the rules
    // table) stay. Nothing before the scan has listed the programs.
    void apply_preset_mode(bool show_prompt);

private:
    bool gate(std::string_view reason) const;
    bool listed() const { return checklist_.scan_state() == ProgramScan::Listed; }
    bool enforcing_mode() const;
    // After a bulk change: stored and applied at once in `user` and `preset` mode.
    void bulk_changed();
    void queue_tick(const std::string& executable, bool allow);
    void drain_ticks();

    ProgramsChecklist& checklist_;
    ConfigManager& config_;
    ChecklistHooks hooks_;

    std::mutex ticks_mutex_;
    std::map<std::string, bool> latest_tick_;  // by executable, waiting for the firewall
    std::deque<std::string> tick_order_;       // executables of `latest_tick_`, first ticked first
    bool draining_ = false;                    // a worker drains the queue
};

}  // namespace varto::ui
