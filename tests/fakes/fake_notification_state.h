// NotificationState for tests: the state is a public field.
#pragma once

#include "platform/notification_state.h"

namespace varto::testing {

class FakeNotificationState : public NotificationState {
public:
    UserNotificationState query() override {
        ++queries;
        return state;
    }
    UserNotificationState state = UserNotificationState::AcceptsNotifications;
    int queries = 0;
};

}  // namespace varto::testing
