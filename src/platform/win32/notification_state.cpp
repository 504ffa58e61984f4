#include <windows.h>
#include <shellapi.h>

#include "platform/win32/win32_notification_state.h"

namespace varto {

UserNotificationState Win32NotificationState::query() {
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(SHQueryUserNotificationState(&state))) return UserNotificationState::Unknown;
    switch (state) {
        case QUNS_BUSY:
        case QUNS_RUNNING_D3D_FULL_SCREEN: return UserNotificationState::FullScreen;
        case QUNS_PRESENTATION_MODE: return UserNotificationState::Presentation;
        case QUNS_QUIET_TIME: return UserNotificationState::QuietTime;
        case QUNS_NOT_PRESENT: return UserNotificationState::NotPresent;
        case QUNS_ACCEPTS_NOTIFICATIONS:
        case QUNS_APP: return UserNotificationState::AcceptsNotifications;
        default: return UserNotificationState::Unknown;
    }
}

}  // namespace varto
