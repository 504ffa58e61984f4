// NotificationState from the shell's SHQueryUserNotificationState.
#pragma once

#include "platform/notification_state.h"

namespace varto {

class Win32NotificationState : public NotificationState {
public:
    UserNotificationState query() override;
};

}  // namespace varto
