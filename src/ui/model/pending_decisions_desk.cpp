/*
 * Keeps unanswered connection questions in the configuration and turns them into list rows, counts
 * and, later, decisions. The desk holds no list of its own: keep, answer and decided edit the
 * configuration through modify, and entries and count read it afresh on each call. The changed
 * callback is optional and runs after the edit, so a listener that calls count sees the new state.
 */
#include "ui/model/pending_decisions_desk.h"

#include <algorithm>
#include <utility>

#include "platform/winpath.h"

namespace varto::ui {

std::string pending_nav_text(std::size_t count) {
    const std::string title(PENDING_DECISIONS_TITLE);
    return count == 0 ? title : title + " (" + std::to_string(count) + ")";
}

std::string pending_tray_line(std::size_t count) {
    if (count == 0) return {};
    return std::to_string(count) + (count == 1 ? " decision pending" : " decisions pending");
}

std::vector<PendingRow> pending_rows(const std::vector<PendingDecision>& entries,
                                     const std::set<std::string>& running_lower) {
    std::vector<PendingRow> rows;
    rows.reserve(entries.size());
    // Walks the stored list backwards, so the entry stored last becomes the first row.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string program = it->process.empty() ? winpath::file_name(it->path) : it->process;
        // The path is lower-cased because running_lower holds lower-cased paths; without that,
        // differences in case would show "No" for a running program.
        rows.push_back({program, it->path, it->signer, it->first_seen, it->last_seen,
                        running_lower.count(winpath::lower(it->path)) != 0 ? "Yes" : "No"});
    }
    return rows;
}

PendingDecisionsDesk::PendingDecisionsDesk(ConfigManager& config, DecisionHandlers& handlers,
                                           std::function<void()> changed)
    : config_(config), handlers_(handlers), changed_(std::move(changed)) {}

void PendingDecisionsDesk::keep(const ConnectionRecord& record, const std::string& now) {
    if (record.path.empty()) return;
    const PendingDecision entry{record.path, record.process, signer_text(record),
                                record.prompt_mode.value_or("strict"), now, now};
    // The path identifies an entry in answer and decided, which is why a record without one is
    // dropped above.
    config_.modify([&](ConfigMap& data) { add_pending_decision(data, entry); });
    if (changed_) changed_();
}

std::vector<PendingDecision> PendingDecisionsDesk::entries() const {
    return std::as_const(config_).with_data([](const ConfigMap& data) { return pending_decisions(data); });
}

std::size_t PendingDecisionsDesk::count() const { return entries().size(); }

void PendingDecisionsDesk::answer(const std::vector<std::string>& paths, bool allow) {
    // A copy taken once, so the removals below do not disturb the search. Paths not in it are
    // skipped.
    const std::vector<PendingDecision> waiting = entries();
    for (const std::string& path : paths) {
        const auto found = std::find_if(waiting.begin(), waiting.end(),
                                        [&](const PendingDecision& e) { return e.path == path; });
        if (found == waiting.end()) continue;
        if (found->mode == "user") {
            handlers_._handle_user_mode_decision(path, allow);
        } else if (found->mode == "windows") {
            handlers_._handle_windows_mode_decision(path, allow);
        } else {
            // Any mode other than "user" or "windows" goes to the strict handler, matching the
            // "strict" that keep stores when the record has no prompt mode.
            handlers_._handle_strict_decision(path, allow);
        }
        config_.modify([&](ConfigMap& data) { remove_pending_decision(data, path); });
    }
    // One notification for the whole batch, after the last removal.
    if (changed_) changed_();
}

void PendingDecisionsDesk::decided(const std::string& path) {
    bool removed = false;
    config_.modify([&](ConfigMap& data) { removed = remove_pending_decision(data, path); });
    if (removed && changed_) changed_();
}

}  // namespace varto::ui
