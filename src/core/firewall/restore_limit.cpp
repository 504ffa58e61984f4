#include "core/firewall/restore_limit.h"

namespace varto {

RestoreDecision RestoreLimit::note_change(const std::string& item, double now) {
    if (stopped_.count(item) != 0) return RestoreDecision::Stopped;
    std::deque<double>& times = changes_[item];
    times.push_back(now);
    while (!times.empty() && now - times.front() >= RESTORE_WINDOW_SECONDS) times.pop_front();
    if (times.size() <= RESTORE_LIMIT) return RestoreDecision::Restore;
    stopped_.insert(item);
    changes_.erase(item);
    return RestoreDecision::StopNow;
}

void RestoreLimit::reset() {
    changes_.clear();
    stopped_.clear();
}

}  // namespace varto
