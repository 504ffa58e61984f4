// Quiet while the user is busy: while a program runs in full screen, presentation
// settings or "do not disturb" are on, no prompt window opens. Requests are held (the
// caller lists them as pending) and handed back together once the state ends, for one
// prompt to open with them.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "core/monitor/connection_record.h"
#include "platform/notification_state.h"

namespace varto::ui {

inline constexpr std::string_view NEVER_INTERRUPT_FULL_SCREEN_KEY = "never_interrupt_full_screen";
inline constexpr std::string_view NEVER_INTERRUPT_FULL_SCREEN_TEXT = "Never interrupt full-screen programs";
// The setting, on unless stored as false.
bool never_interrupt_full_screen(const ConfigMap& data);

class QuietGate {
public:
    // `enabled`: the setting, read at each request.
    QuietGate(NotificationState& state, std::function<bool()> enabled);

    // True when `record` is held rather than shown now (a request for a path already
    // held is not held twice).
    bool hold(const ConnectionRecord& record);
    // Once the user may be interrupted again (or the setting was turned off), the held
    // requests, oldest first, and the gate is empty; else nothing.
    std::vector<ConnectionRecord> release_when_free();
    std::size_t held() const { return held_.size(); }

private:
    bool quiet_wanted();

    NotificationState& state_;
    std::function<bool()> enabled_;
    std::vector<ConnectionRecord> held_;
};

}  // namespace varto::ui
