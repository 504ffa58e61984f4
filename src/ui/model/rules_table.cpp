/*
 * Turns stored decisions into the rows, counts and CSV of a rules table, and carries out its
 * toggle, delete, clear and add actions. The free functions map the texts shown in the drop-downs
 * to mode names, so the class works on plain mode strings. An action passes the password gate
 * first, then writes the configuration, then calls the firewall hooks, and then refills the table.
 * A toggled or added rule that the firewall refuses therefore stays stored, and the user is told
 * of the refusal.
 */
#include "ui/model/rules_table.h"

#include <algorithm>
#include <utility>

#include "core/export/csv_writer.h"
#include "core/firewall/rule_names.h"
#include "platform/text.h"
#include "platform/winpath.h"
#include "ui/model/decision_handlers.h"
#include "ui/model/decisions_transfer_flow.h"

namespace varto::ui {
namespace {

constexpr std::string_view ALLOWED_ACTION = "ALLOWED";

bool is_allowed(const DecisionRecord& record) { return ascii_lower(record.action) == "allowed"; }

// Case-folded search that skips the folding of plain ASCII text, which is what nearly
// every name and path is: the table is refilled at each keystroke.
bool contains_folded(std::string_view text, std::string_view folded_needle) {
    // The needle must already be lower case, as only the text is folded here. One byte of 0x80 or
    // above sends the whole text through unicode_lower, since the byte-wise fold below knows only
    // A to Z.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return unicode_lower(text).find(folded_needle) != std::string::npos;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), folded_needle.begin(), folded_needle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// The map under `key`, replaced by an empty one.
void empty_map(ConfigMap& data, std::string_view key) { data[std::string(key)] = ConfigMap::object(); }

}  // namespace

std::array<std::string, RULES_COLUMN_COUNT> rule_cells(const DecisionRecord& record) {
    return {record.name, record.mode_label, record.action, record.path, record.source};
}

Rgb rule_row_color(const DecisionRecord& record) { return record.action == ALLOWED_ACTION ? RULE_ALLOWED_FG : RULE_BLOCKED_FG; }

std::string rules_csv(const std::vector<DecisionRecord>& rows) {
    std::vector<std::string> header;
    for (const LiveColumn& column : RULES_COLUMNS) header.emplace_back(column.heading);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const DecisionRecord& record : rows) {
        const auto row = rule_cells(record);
        cells.emplace_back(row.begin(), row.end());
    }
    return csv::document(header, cells);
}

std::string_view filter_mode(std::string_view filter_text) {
    // The returned view points into the constant table, so it stays valid after filter_text is
    // gone. Texts must match exactly: "Strict Mode" gives "strict", while "strict" matches no
    // entry and is read by the callers as every mode.
    for (const RulesFilterChoice& choice : RULES_FILTERS)
        if (choice.text == filter_text) return choice.mode;
    return {};
}

std::vector<std::string> add_target_modes(std::string_view target_text) {
    std::string_view mode = "preset";
    for (const AddTargetChoice& choice : ADD_TARGETS)
        if (choice.text == target_text) mode = choice.mode;
    // "all" never reaches the callers: it is expanded here, so each returned name is a mode of its
    // own.
    if (mode == "all") return {"preset", "windows", "strict"};
    return {std::string(mode)};
}

bool add_permission_allows(std::string_view permission_text) {
    return unicode_lower(permission_text).find("allow") != std::string::npos;
}

DialogCorner add_dialog_position(int owner_left, int owner_top, int owner_width, int owner_height, int offset_x,
                                int offset_y) {
    // An owner at left 100 with width 1000 and an offset of 210 gives 100 + 500 - 210 = 390. One
    // partly off the screen, at left -500 with width 600, gives -410, which is raised to 0.
    return {std::max(0, owner_left + owner_width / 2 - offset_x), std::max(0, owner_top + owner_height / 2 - offset_y)};
}

std::string rules_counts_text(const std::vector<DecisionRecord>& records) {
    const auto allowed = std::count_if(records.begin(), records.end(),
                                       [](const DecisionRecord& r) { return r.action == ALLOWED_ACTION; });
    const auto blocked = std::count_if(records.begin(), records.end(),
                                       [](const DecisionRecord& r) { return r.action == "BLOCKED"; });
    return "Total: " + std::to_string(records.size()) + " | Allowed: " + std::to_string(allowed) +
           " | Blocked: " + std::to_string(blocked);
}

std::vector<std::size_t> kept_rules(const std::vector<DecisionRecord>& records, std::string_view filter_text,
                                    std::string_view search_text) {
    const std::string_view mode = filter_mode(filter_text);
    const std::string needle = unicode_lower(trim(search_text));
    std::vector<std::size_t> kept;
    kept.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DecisionRecord& record = records[i];
        if (!mode.empty() && record.mode != mode) continue;
        // A row is dropped only when both name and path miss the needle. An empty needle skips the
        // search, so clearing the search box brings back all rows of the chosen mode.
        if (!needle.empty() && !contains_folded(record.name, needle) && !contains_folded(record.path, needle)) continue;
        kept.push_back(i);
    }
    return kept;
}

std::string delete_question(const DecisionRecord& record) {
    return "Delete rule for " + record.name + " (" + record.mode_label + " Mode)?";
}

std::string clear_question(std::string_view filter_text) {
    if (filter_mode(filter_text).empty()) return "Clear all saved rules across ALL modes?";
    return "Clear all rules for " + std::string(filter_text) + "?";
}

std::string rule_saved_text(std::string_view file_name, std::string_view target_text, bool allow) {
    return "Rule saved for " + std::string(file_name) + " (" + std::string(target_text) + ": " +
           (allow ? "ALLOW" : "BLOCK") + ").";
}

std::optional<std::string> unnamed_program_reason(std::string_view path) {
    if (safe_in_quotes(path)) return std::nullopt;
    return "No rule was saved: the program's path contains a double quote or a line break, so no firewall rule can "
           "name it.\n\n" +
           std::string(path);
}

// --- RulesTable ----------------------------------------------------------------------------------

RulesTable::RulesTable(ConfigManager& config, RulesTableHooks hooks) : config_(config), hooks_(std::move(hooks)) {}

RulesShown RulesTable::shown(std::string_view filter_text, std::string_view search_text) const {
    std::vector<DecisionRecord> records = config_.get_all_user_decisions();
    // Counted before the filter and before the loop below moves records out, so the label covers
    // all modes and reads intact strings.
    RulesShown result{rules_counts_text(records), {}};
    const std::vector<std::size_t> kept = kept_rules(records, filter_text, search_text);
    result.rows.reserve(kept.size());
    // kept holds each index once, so no record is moved from twice.
    for (const std::size_t index : kept) result.rows.push_back(std::move(records[index]));
    return result;
}

bool RulesTable::gate(std::string_view reason) const {
    return !hooks_.require_app_password || hooks_.require_app_password(std::string(reason));
}

void RulesTable::inform(std::string_view text) const {
    if (hooks_.inform) hooks_.inform(std::string(text));
}

void RulesTable::keep_for_undo(std::string_view label) const {
    if (hooks_.keep_for_undo) hooks_.keep_for_undo(label, decision_keys());
}

void RulesTable::refill() const {
    if (hooks_.refill) hooks_.refill();
}

bool RulesTable::enforce(const std::string& path, bool allow, const std::string& mode) {
    // A missing hook counts as success, so the callers report a refusal only when the hook was
    // really asked.
    return !hooks_.set_app_rule || hooks_.set_app_rule(path, allow, mode);
}

void RulesTable::toggle(const std::optional<DecisionRecord>& selected) {
    if (!gate(TOGGLE_GATE_REASON)) return;
    if (!selected) return inform(TOGGLE_NO_SELECTION);
    const std::string mode = ascii_lower(selected->mode_label);
    const bool allow = !is_allowed(*selected);
    config_.update_rule_action(mode, selected->path, allow ? "allow" : "block");
    const bool taken = enforce(selected->path, allow, mode);
    // Open connections are cut only on a change to block, and after the new rule has been sent,
    // whether or not it was taken.
    if (!allow && hooks_.sever_app_by_path) hooks_.sever_app_by_path(selected->path);
    refill();
    // The checklist follows preset decisions only, and its box is found by program name, not by
    // path.
    if (mode == "preset" && hooks_.set_checklist_box) hooks_.set_checklist_box(selected->name, allow);
    // One rule's failure is that rule's, not the mode's.
    if (!taken) inform(rule_refused_text(selected->path));
}

void RulesTable::remove(const std::optional<DecisionRecord>& selected) {
    if (!gate(DELETE_GATE_REASON)) return;
    if (!selected) return inform(DELETE_NO_SELECTION);
    const std::string mode = ascii_lower(selected->mode_label);
    if (hooks_.confirm && !hooks_.confirm(delete_question(*selected))) return;
    // Kept after the yes and before the change: a declined question leaves the undo hook uncalled,
    // and the values saved are those from before the delete.
    keep_for_undo(DELETE_UNDO_LABEL);
    config_.delete_rule(mode, selected->path);
    // Whatever mode they came from; the file need not exist any more.
    if (hooks_.delete_app_rule) hooks_.delete_app_rule(selected->path);
    refill();
}

void RulesTable::clear_for_filter(std::string_view filter_text) {
    if (!gate(CLEAR_GATE_REASON)) return;
    const std::string_view mode = filter_mode(filter_text);
    if (hooks_.confirm && !hooks_.confirm(clear_question(filter_text))) return;
    keep_for_undo(CLEAR_UNDO_LABEL);
    // An empty mode passes all three tests, so one callback handles both a single mode and all
    // modes; "Windows Mode" empties just the windows map.
    const auto clears = [mode](std::string_view which) { return mode.empty() || mode == which; };
    config_.modify([&](ConfigMap& data) {
        if (clears("strict")) empty_map(data, STRICT_MODE_RULES_KEY);
        if (clears("windows")) empty_map(data, WINDOWS_MODE_RULES_KEY);
        if (clears("preset")) {
            empty_map(data, PRESET_RULES_KEY);
            empty_map(data, USER_MODE_RULES_KEY);
            auto apps = data.find(std::string(USER_MODE_ALLOWED_APPS_KEY));
            if (apps != data.end() && apps->is_object()) {
                // Programs stay in the list and just lose their permission; entries that are not
                // objects are left as they are.
                for (ConfigMap& entry : *apps)
                    if (entry.is_object()) entry["allowed"] = false;
            }
        }
    });
    // Every rule of this program goes, whatever the filter; the mode brings back those
    // of the decisions that remain.
    const bool cleared = !hooks_.clear_pelmor_rules || hooks_.clear_pelmor_rules();
    // Read after the batch: the mode bar answers while it runs, and a mode chosen
    // meanwhile is the one to bring back.
    const std::string current = hooks_.current_mode ? hooks_.current_mode() : config_.get_mode();
    if (!cleared && hooks_.report_failure)
        hooks_.report_failure({current, false, "the stored rules could not be removed from the firewall"});
    // Applied even after a failed removal: the stored decisions have already changed, and this
    // asks the firewall to follow the ones that remain.
    if (hooks_.apply_mode) hooks_.apply_mode(current);
    refill();
    inform(cleared ? CLEAR_DONE_TEXT : CLEAR_FAILED_TEXT);
}

void RulesTable::add_custom_rule() {
    if (!gate(ADD_GATE_REASON)) return;
    if (!hooks_.choose_program) return;
    const std::optional<std::string> path = hooks_.choose_program();
    if (!path || path->empty()) return;
    // Checked before the dialog opens, so the user is not asked to fill in a rule that cannot be
    // saved.
    if (const auto reason = unnamed_program_reason(*path)) return inform(*reason);
    if (!hooks_.ask_rule) return;
    if (const std::optional<AddRuleChoice> choice = hooks_.ask_rule(*path)) save_custom_rule(*path, *choice);
}

void RulesTable::save_custom_rule(const std::string& path, const AddRuleChoice& choice) {
    // Repeated because this method is public and can be called without add_custom_rule.
    if (const auto reason = unnamed_program_reason(path)) return inform(*reason);
    const bool allow = add_permission_allows(choice.permission_text);
    bool taken = true;
    for (const std::string& mode : add_target_modes(choice.target_text)) {
        config_.update_rule_action(mode, path, allow ? "allow" : "block");
        // enforce stands on the left of && so that it runs for each mode even after an earlier one
        // was refused; the other way round, the first refusal would skip the rest. With results
        // true, false, true, taken ends as false and one message covers them all.
        taken = enforce(path, allow, mode) && taken;
    }
    refill();
    inform(taken ? rule_saved_text(winpath::file_name(path), choice.target_text, allow) : rule_refused_text(path));
}

}  // namespace varto::ui
