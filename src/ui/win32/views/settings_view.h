// The "Settings" view: the App Password Lock box with the lock's state and the two
// PIN buttons, and under it whether prompts wait while a program runs in full screen. The window's PIN flows decide; this view draws and forwards clicks.
#pragma once

#include <functional>

#include "ui/win32/shell/view_host.h"
#include "ui/win32/kit/controls.h"

namespace varto::ui {

// What the two PIN buttons ask for; the window's PIN flows decide.
struct SettingsActions {
    std::function<void()> set_pin;
    std::function<void()> disable_pin;
};

class SettingsView : public DrawnView {
public:
    SettingsView(ViewHost& host, SettingsActions actions) : app_(host), actions_(std::move(actions)) {}

    void render(ContentArea& area);
    // `pw_status_lbl`: the lock's state; nothing when the view is not shown.
    void show_status(bool lock_on);

private:
    void layout();

    ViewHost& app_;
    SettingsActions actions_;
    GroupBox* box_ = nullptr;
    Label* heading_ = nullptr;
    Label* description_ = nullptr;
    Label* pw_status_lbl_ = nullptr;
    FlatButton* set_button_ = nullptr;
    FlatButton* disable_button_ = nullptr;
    Panel* separator_ = nullptr;
    CheckBox* never_interrupt_ = nullptr;
};

}  // namespace varto::ui
