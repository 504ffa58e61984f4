// Whether the user may be interrupted now: the shell's notification state (a program
// in full screen, presentation settings, quiet hours).
#pragma once

namespace varto {

enum class UserNotificationState {
    AcceptsNotifications,
    FullScreen,    // a full-screen program, also an exclusive Direct3D one
    Presentation,  // the user's presentation settings
    QuietTime,     // "do not disturb"
    NotPresent,    // locked, screen saver, another session
    Unknown,       // the state could not be read
};

class NotificationState {
public:
    virtual ~NotificationState() = default;
    virtual UserNotificationState query() = 0;
};

// States in which no window may pop up over what the user is doing.
inline bool interrupting_forbidden(UserNotificationState state) {
    return state == UserNotificationState::FullScreen || state == UserNotificationState::Presentation ||
           state == UserNotificationState::QuietTime;
}

}  // namespace varto
