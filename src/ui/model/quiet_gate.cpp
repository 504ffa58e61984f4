/*
 * Requests that arrive while interruptions are unwelcome are kept in a list, one for each path,
 * until a later call finds the user free and takes them all.
 */
#include "ui/model/quiet_gate.h"

#include <algorithm>
#include <utility>

namespace varto::ui {

bool never_interrupt_full_screen(const ConfigMap& data) {
    const auto found = data.find(std::string(NEVER_INTERRUPT_FULL_SCREEN_KEY));
    return found == data.end() || !found->is_boolean() || found->get<bool>();
}

QuietGate::QuietGate(NotificationState& state, std::function<bool()> enabled)
    : state_(state), enabled_(std::move(enabled)) {}

// A missing callback counts as enabled, and the system state is queried only when the setting is
// on.
bool QuietGate::quiet_wanted() { return (!enabled_ || enabled_()) && interrupting_forbidden(state_.query()); }

bool QuietGate::hold(const ConnectionRecord& record) {
    if (!quiet_wanted()) return false;
    const bool known = std::any_of(held_.begin(), held_.end(),
                                   [&](const ConnectionRecord& held) { return held.path == record.path; });
    if (!known) held_.push_back(record);
    return true;
}

std::vector<ConnectionRecord> QuietGate::release_when_free() {
    if (held_.empty() || quiet_wanted()) return {};
    // exchange empties the gate as it returns the list.
    return std::exchange(held_, {});
}

}  // namespace varto::ui
