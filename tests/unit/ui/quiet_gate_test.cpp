/*
 * Checks the gate that holds connection requests back while the user should not be interrupted.
 * hold() takes a request and says whether it kept it; release_when_free() returns the kept ones
 * once the state or the setting allows it, and nothing before that. The gate asks the fake state
 * and the setting callback again at each call, so the tests steer it by changing those two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_notification_state.h"
#include "ui/model/quiet_gate.h"

namespace varto::ui {
namespace {

// Requests differ only in their path here, which is also what makes two of them count as the same.
ConnectionRecord request_for(const std::string& path) {
    ConnectionRecord r;
    r.path = path;
    r.prompt_mode = "user";
    return r;
}

std::vector<std::string> paths(const std::vector<ConnectionRecord>& records) {
    std::vector<std::string> out;
    for (const ConnectionRecord& r : records) out.push_back(r.path);
    return out;
}

TEST(QuietGate, HoldsOnlyWhileTheUserMayNotBeInterrupted) {
    using S = UserNotificationState;
    struct Case {
        S state;
        bool setting;
        bool held;
    };
    // With the setting on, three states hold a request; an unknown or absent state lets it
    // through. With the setting off, even full screen does not hold.
    const Case cases[] = {
        {S::FullScreen, true, true},          {S::Presentation, true, true},
        {S::QuietTime, true, true},           {S::AcceptsNotifications, true, false},
        {S::NotPresent, true, false},         {S::Unknown, true, false},
        {S::FullScreen, false, false},        {S::Presentation, false, false},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number: a state of value 3 with the setting on is traced as
        // 31.
        SCOPED_TRACE(static_cast<int>(c.state) * 10 + c.setting);
        testing::FakeNotificationState state;
        state.state = c.state;
        QuietGate gate(state, [&] { return c.setting; });
        EXPECT_EQ(gate.hold(request_for("C:\\a.exe")), c.held);
        EXPECT_EQ(gate.held(), c.held ? 1u : 0u);
    }
}

// Held while busy, one batch once the state ends, in the order they came.
TEST(QuietGate, HeldRequestsComeBackTogetherWhenTheStateEnds) {
    testing::FakeNotificationState state;
    bool setting = true;
    // The setting is captured by reference, so changing the variable later is enough for the gate
    // to notice.
    QuietGate gate(state, [&] { return setting; });
    state.state = UserNotificationState::FullScreen;
    EXPECT_TRUE(gate.hold(request_for("C:\\a.exe")));
    EXPECT_TRUE(gate.hold(request_for("C:\\b.exe")));
    EXPECT_TRUE(gate.hold(request_for("C:\\a.exe")));  // asked again: held once
    EXPECT_TRUE(gate.release_when_free().empty()) << "still busy";

    // Moving from one busy state to another releases nothing.
    state.state = UserNotificationState::QuietTime;
    EXPECT_TRUE(gate.release_when_free().empty());
    state.state = UserNotificationState::AcceptsNotifications;
    EXPECT_EQ(paths(gate.release_when_free()), (std::vector<std::string>{"C:\\a.exe", "C:\\b.exe"}));
    EXPECT_TRUE(gate.release_when_free().empty()) << "handed back once";

    // Turning the setting off while busy lets the held ones out.
    state.state = UserNotificationState::Presentation;
    EXPECT_TRUE(gate.hold(request_for("C:\\c.exe")));
    setting = false;
    EXPECT_EQ(paths(gate.release_when_free()), std::vector<std::string>{"C:\\c.exe"});
    // The state is still Presentation, so the request passes because of the setting alone.
    EXPECT_FALSE(gate.hold(request_for("C:\\d.exe")));

    // An empty configuration has no such key, and the missing value counts as on.
    ConfigMap data = ConfigMap::object();
    EXPECT_TRUE(never_interrupt_full_screen(data)) << "on by default";
    data["never_interrupt_full_screen"] = false;
    EXPECT_FALSE(never_interrupt_full_screen(data));
}

}  // namespace
}  // namespace varto::ui
