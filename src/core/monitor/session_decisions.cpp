/*
 * Holds this run's answers in a map keyed by lower-cased path, each call taking the lock by
 * itself. While polling, the monitor asks for a decision before it turns to the stored rules, and
 * at the end passes in the running paths and reports the answers that ended.
 */
#include "core/monitor/session_decisions.h"

#include <set>

#include "platform/winpath.h"

namespace varto {

void SessionDecisions::remember(const std::string& path, bool allow) {
    // Without this, all programs whose path is unknown would share one answer.
    if (path.empty()) return;
    std::lock_guard guard(mutex_);
    answers_[winpath::lower(path)] = Answer{path, allow};
}

void SessionDecisions::forget(const std::string& path) {
    std::lock_guard guard(mutex_);
    answers_.erase(winpath::lower(path));
}

std::optional<bool> SessionDecisions::decision(const std::string& path) const {
    if (path.empty()) return std::nullopt;
    std::lock_guard guard(mutex_);
    const auto found = answers_.find(winpath::lower(path));
    if (found == answers_.end()) return std::nullopt;
    return found->second.allow;
}

bool SessionDecisions::empty() const {
    std::lock_guard guard(mutex_);
    return answers_.empty();
}

std::vector<std::string> SessionDecisions::end_those_not_running(const std::vector<std::string>& running_paths) {
    // Built before locking, so other threads wait only for the sweep.
    std::set<std::string> running;
    for (const std::string& path : running_paths)
        if (!path.empty()) running.insert(winpath::lower(path));
    std::vector<std::string> ended;
    std::lock_guard guard(mutex_);
    for (auto it = answers_.begin(); it != answers_.end();) {
        if (running.count(it->first) != 0) {
            ++it;
            continue;
        }
        // The path is copied out first, since erase destroys the entry.
        ended.push_back(it->second.path);
        it = answers_.erase(it);
    }
    return ended;
}

}  // namespace varto
