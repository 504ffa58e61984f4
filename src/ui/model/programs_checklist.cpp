/*
 * Turns a program scan into a list of ticks and carries changes of those ticks to the
 * configuration and the firewall. The checklist keeps three structures in step: the entries, their
 * lower-cased search rows at the same index, and a map from display name to that index. The
 * actions ask the gate, store the ticks, and pass them on to the firewall when the current mode is
 * "user" or "preset". A single tick travels through a mutex-guarded queue to a worker, while bulk
 * changes go through apply_preset_mode on the calling thread.
 */
#include "ui/model/programs_checklist.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/text.h"
#include "platform/winpath.h"
#include "ui/model/decision_handlers.h"

namespace varto::ui {
namespace {

constexpr const char* ALLOW_TEXT = "allow";
constexpr const char* BLOCK_TEXT = "block";

// `lower_name` is already lower-cased; the words are.
template <std::size_t N>
bool contains_any(std::string_view lower_name, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return lower_name.find(word) != std::string_view::npos; });
}

ConfigMap checklist_record(const AppCheckbox& entry) {
    return ConfigMap{{"name", entry.app.name}, {"path", entry.app.executable}, {"allowed", entry.checked}};
}

// The map under `key`, made an empty one when it is missing or is not a map.
ConfigMap& map_at(ConfigMap& data, std::string_view key) {
    // operator[] inserts a null for a missing key, so the one test below covers both a missing and
    // a wrongly typed value. The returned reference points into `data`, so writes through it
    // change the configuration being modified.
    ConfigMap& map = data[std::string(key)];
    if (!map.is_object()) map = ConfigMap::object();
    return map;
}

}  // namespace

std::string preset_applied_message(std::size_t ticked) {
    return "Preset Mode applied!\n" + std::to_string(ticked) + " program(s) whitelisted. All others silently blocked.";
}

std::string program_detail_text(const AppRecord& app) {
    return "Publisher: " + app.publisher + " | " + (app.executable.empty() ? std::string("Auto-located") : app.executable);
}

ScanStatus scan_status(ProgramScan state, std::string_view failure) {
    switch (state) {
        case ProgramScan::Listed: return {true, "", false};
        case ProgramScan::Scanning: return {false, std::string(SCANNING_PROGRAMS_TEXT), false};
        case ProgramScan::Failed: break;
    }
    // Only a failed scan gets here. With the failure "timeout" the text starts "The installed
    // programs could not be listed (timeout)."; with an empty one the brackets are dropped and a
    // full stop follows "listed".
    return {false,
            "The installed programs could not be listed" +
                (failure.empty() ? std::string(".") : " (" + std::string(failure) + ").") +
                " Nothing can be applied until a scan succeeds.",
            true};
}

bool default_tick(std::string_view name) { return contains_any(unicode_lower(name), DEVELOPER_TOOL_WORDS); }

bool is_browser_name(std::string_view name) { return contains_any(unicode_lower(name), BROWSER_WORDS); }

std::vector<std::size_t> matching_rows(const std::vector<ProgramRow>& rows, std::string_view query) {
    // A query of blanks trims to nothing and so shows every row. The query is lower-cased once
    // here because the rows already hold lower-cased text.
    const std::string wanted = unicode_lower(trim(query));
    std::vector<std::size_t> shown;
    shown.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ProgramRow& row = rows[i];
        if (wanted.empty() || row.name_lower.find(wanted) != std::string::npos ||
            row.executable_lower.find(wanted) != std::string::npos)
            shown.push_back(i);
    }
    return shown;
}

// --- ProgramsChecklist ---------------------------------------------------------------------

void ProgramsChecklist::load(const std::vector<AppRecord>& apps, ConfigManager& config) {
    ConfigMap stored = config.get(std::string(USER_MODE_ALLOWED_APPS_KEY), ConfigMap::object());
    if (!stored.is_object()) stored = ConfigMap::object();
    // Decided before anything is written. A stored value that is not a map counts as empty and
    // seeds too, while a single stored record, even of a program not in this scan, turns seeding
    // off.
    const bool seeding = stored.empty();

    clear();
    scan_state_ = ProgramScan::Listed;
    ConfigMap seeded = ConfigMap::object();
    for (const AppRecord& app : apps) {
        // The default holds unless the stored record is a map whose "allowed" is a boolean: a
        // "Python" record with "allowed" set to the text "no" still ends up ticked.
        bool tick = default_tick(app.name);
        if (const auto known = stored.find(app.name); known != stored.end() && known->is_object()) {
            const auto allowed = known->find("allowed");
            if (allowed != known->end() && allowed->is_boolean()) tick = allowed->get<bool>();
        }
        AppCheckbox entry{tick, app};
        if (seeding && !app.executable.empty()) seeded[app.name] = checklist_record(entry);
        ProgramRow row{unicode_lower(app.name), app.executable.empty() ? std::string() : winpath::lower(app.executable)};
        // Names are unique in a scan; a repeated one takes the first one's place.
        if (const auto [at, added] = by_name_.try_emplace(app.name, entries_.size()); !added) {
            entries_[at->second] = std::move(entry);
            rows_[at->second] = std::move(row);
            continue;
        }
        // try_emplace recorded entries_.size() as the index before this push, so both vectors must
        // grow together here. The third distinct name gets index 2 and lands at position 2 in
        // each.
        entries_.push_back(std::move(entry));
        rows_.push_back(std::move(row));
    }
    if (!seeded.empty()) {
        config.modify([&](ConfigMap& data) {
            ConfigMap& map = map_at(data, USER_MODE_ALLOWED_APPS_KEY);
            for (auto& [name, record] : seeded.items()) map[name] = record;
        });
    }
}

void ProgramsChecklist::clear() {
    entries_.clear();
    rows_.clear();
    by_name_.clear();
    scan_failure_.clear();
}

void ProgramsChecklist::scan_failed(std::string reason) {
    // Must come before the reason is stored, because clear() also empties scan_failure_.
    clear();
    scan_state_ = ProgramScan::Failed;
    scan_failure_ = std::move(reason);
}

void ProgramsChecklist::scan_started() {
    clear();
    scan_state_ = ProgramScan::Scanning;
}

AppCheckbox* ProgramsChecklist::find(const std::string& name) {
    const auto found = by_name_.find(name);
    // The pointer leads into entries_, so it is good only until the next load or clear.
    return found == by_name_.end() ? nullptr : &entries_[found->second];
}

void ProgramsChecklist::set_all(bool checked) {
    for (AppCheckbox& entry : entries_) entry.checked = checked;
}

void ProgramsChecklist::allow_browsers_only() {
    // Sets every tick both ways: programs that match no browser word lose theirs. Relies on
    // rows_[i] describing entries_[i].
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].checked = contains_any(rows_[i].name_lower, BROWSER_WORDS);
}

std::optional<std::size_t> ProgramsChecklist::tick_executable(const std::string& path, bool allow) {
    const std::string wanted = winpath::lower(path);
    // Programs without an executable have an empty executable_lower, so an empty path would
    // otherwise tick the first of them.
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (rows_[i].executable_lower == wanted) {
            entries_[i].checked = allow;
            return i;
        }
    }
    return std::nullopt;
}

std::size_t ProgramsChecklist::ticked_count() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const AppCheckbox& entry) { return entry.checked; }));
}

ConfigMap ProgramsChecklist::stored_checklist() const {
    ConfigMap map = ConfigMap::object();
    for (const AppCheckbox& entry : entries_) map[entry.app.name] = checklist_record(entry);
    return map;
}

ConfigMap ProgramsChecklist::preset_rules() const {
    ConfigMap map = ConfigMap::object();
    for (const AppCheckbox& entry : entries_) {
        // Verdicts are keyed by executable, so a program without one gets none, and of two names
        // sharing an executable the later entry's verdict stays.
        if (!entry.app.executable.empty()) map[entry.app.executable] = entry.checked ? ALLOW_TEXT : BLOCK_TEXT;
    }
    return map;
}

// --- ChecklistActions -------------------------------------------------------------------------

ChecklistActions::ChecklistActions(ProgramsChecklist& checklist, ConfigManager& config, ChecklistHooks hooks)
    : checklist_(checklist), config_(config), hooks_(std::move(hooks)) {}

bool ChecklistActions::gate(std::string_view reason) const {
    return gate_allows(hooks_.require_app_password, std::string(reason));
}

bool ChecklistActions::enforcing_mode() const {
    // Without the hook the mode is an empty string, which counts as not enforcing: ticks are then
    // stored but not sent to the firewall.
    const std::string mode = hooks_.current_mode ? hooks_.current_mode() : std::string();
    return mode == "user" || mode == "preset";
}

bool ChecklistActions::on_checkbox_toggled(const std::string& name) {
    AppCheckbox* entry = checklist_.find(name);
    if (!gate(SINGLE_TICK_REASON)) {
        // The box was flipped before this call, so a refusal flips it back.
        if (entry) entry->checked = !entry->checked;
        return false;
    }
    const bool tick = entry && entry->checked;
    const std::string executable = entry ? entry->app.executable : std::string();
    config_.modify([&](ConfigMap& data) {
        map_at(data, USER_MODE_ALLOWED_APPS_KEY)[name] =
            ConfigMap{{"name", name}, {"path", executable}, {"allowed", tick}};
        // Both rule maps are keyed by path, so a program without an executable keeps only its
        // checklist record.
        if (!executable.empty()) {
            map_at(data, PRESET_RULES_KEY)[executable] = tick ? ALLOW_TEXT : BLOCK_TEXT;
            map_at(data, USER_MODE_RULES_KEY)[executable] = tick ? ALLOW_TEXT : BLOCK_TEXT;
        }
    });
    // queue_tick calls run_on_worker without testing it, so the hook is checked here.
    if (enforcing_mode() && !executable.empty() && hooks_.run_on_worker) queue_tick(executable, tick);
    return true;
}

void ChecklistActions::queue_tick(const std::string& executable, bool allow) {
    {
        std::lock_guard lock(ticks_mutex_);
        // Ticking A on, B on, then A off before the worker starts leaves the order A, B with A's
        // value false: A keeps its place and is sent once, as a block.
        if (latest_tick_.find(executable) == latest_tick_.end()) tick_order_.push_back(executable);
        latest_tick_[executable] = allow;
        if (draining_) return;
        draining_ = true;
    }
    // Called after the lock is released, since a hook that ran the task at once would lock
    // ticks_mutex_ again in drain_ticks. The task holds `this`, so this object must outlive it.
    hooks_.run_on_worker([this] { drain_ticks(); });
}

void ChecklistActions::drain_ticks() {
    for (;;) {
        std::string executable;
        bool allow = false;
        {
            std::lock_guard lock(ticks_mutex_);
            // The empty test and the reset of draining_ share one lock. A tick added before it is
            // taken by this loop, and one added after it sees false and starts a new worker, so no
            // tick is stranded.
            if (tick_order_.empty()) {
                draining_ = false;
                return;
            }
            executable = std::move(tick_order_.front());
            tick_order_.pop_front();
            const auto found = latest_tick_.find(executable);
            allow = found->second;
            // Erased along with its place in the order, so a tick made while the firewall call
            // below runs is queued afresh.
            latest_tick_.erase(found);
        }
        // Runs outside the lock, so the window can queue further ticks during a slow firewall
        // call.
        apply_single_app_toggle(executable, allow);
    }
}

void ChecklistActions::apply_single_app_toggle(const std::string& executable, bool is_allow) {
    std::string failure;
    try {
        if (hooks_.set_app_rule && !hooks_.set_app_rule(executable, is_allow, "preset"))
            failure = "the " + std::string(is_allow ? ALLOW_TEXT : BLOCK_TEXT) + " rule for " + executable +
                      " did not reach the firewall";
        // The block rule is set before connections are cut, so that a program reconnecting at once
        // meets the rule. A rule call that returns false still leads here; one that throws skips
        // it.
        if (!is_allow && hooks_.sever_app_by_path) hooks_.sever_app_by_path(executable);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty() && hooks_.report_enforcement_failure) hooks_.report_enforcement_failure(failure);
}

bool ChecklistActions::select_all() {
    // The scan state is tested first, so the gate is not asked when there is nothing to change.
    // The other bulk buttons do the same.
    if (!listed() || !gate(SELECT_ALL_REASON)) return false;
    checklist_.set_all(true);
    bulk_changed();
    return true;
}

bool ChecklistActions::deselect_all() {
    if (!listed() || !gate(DESELECT_ALL_REASON)) return false;
    checklist_.set_all(false);
    bulk_changed();
    return true;
}

bool ChecklistActions::select_browsers_only() {
    if (!listed() || !gate(ALLOW_BROWSERS_REASON)) return false;
    checklist_.allow_browsers_only();
    bulk_changed();
    return true;
}

void ChecklistActions::bulk_changed() {
    // Passing false skips a second gate question, as the button has already passed its own, and
    // keeps the message box silent.
    if (enforcing_mode()) apply_preset_mode(false);
}

void ChecklistActions::apply_preset_mode(bool show_prompt) {
    if (!listed() || (show_prompt && !gate(APPLY_PRESET_REASON))) return;
    const ConfigMap stored = checklist_.stored_checklist();
    const ConfigMap preset = checklist_.preset_rules();
    // Has to run before the modify below, which overwrites the values to be kept.
    if (hooks_.keep_for_undo)
        hooks_.keep_for_undo(APPLY_PRESET_UNDO_LABEL, {std::string(USER_MODE_ALLOWED_APPS_KEY), std::string(PRESET_RULES_KEY)});
    const bool saved = config_.modify([&](ConfigMap& data) {
        ConfigMap& apps = map_at(data, USER_MODE_ALLOWED_APPS_KEY);
        for (const auto& [name, record] : stored.items()) apps[name] = record;
        ConfigMap& rules = map_at(data, PRESET_RULES_KEY);
        for (const auto& [executable, verdict] : preset.items()) rules[executable] = verdict;
    });
    const auto say = [&](std::string_view text) {
        if (show_prompt && hooks_.show_info) hooks_.show_info(std::string(text));
    };
    // A list the next start would not know is not given to the firewall either.
    if (!saved) return say(PRESET_NOT_SAVED_MESSAGE);
    if (!enforcing_mode()) return say(PRESET_SAVED_MESSAGE);
    // A missing apply_mode hook counts as applied.
    const bool applied = !hooks_.apply_mode || hooks_.apply_mode("preset");
    say(applied ? preset_applied_message(checklist_.ticked_count()) : std::string(PRESET_NOT_APPLIED_MESSAGE));
}

}  // namespace varto::ui
