// Restoring an item that another program keeps changing back would be a fight without
// end: after RESTORE_LIMIT changes of one item within RESTORE_WINDOW_SECONDS the next
// change is left, and the item stays left until reset() (the user re-applies the mode).
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace varto {

inline constexpr std::size_t RESTORE_LIMIT = 3;
inline constexpr double RESTORE_WINDOW_SECONDS = 60.0;

enum class RestoreDecision { Restore, StopNow, Stopped };

class RestoreLimit {
public:
    // One more change of `item` seen at `now` (seconds).
    RestoreDecision note_change(const std::string& item, double now);
    void reset();
    std::vector<std::string> stopped_items() const { return {stopped_.begin(), stopped_.end()}; }

private:
    std::map<std::string, std::deque<double>> changes_;
    std::set<std::string> stopped_;
};

}  // namespace varto
