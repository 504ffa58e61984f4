// The "Settings" view: the App Password Lock box with the lock's state and the two
// PIN buttons. The window's PIN flows decide; this view draws and forwards clicks.
#pragma once

#include "ui/win32/shell/content_area.h"
#include "ui/win32/kit/controls.h"

namespace varto::ui {

class PelmorFirewallApp;

class SettingsView : public DrawnView {
public:
    explicit SettingsView(PelmorFirewallApp& app) : app_(app) {}

    void render(ContentArea& area);
    // `pw_status_lbl`: the lock's state; nothing when the view is not shown.
    void show_status(bool lock_on);

private:
    void layout();

    PelmorFirewallApp& app_;
    GroupBox* box_ = nullptr;
    Label* heading_ = nullptr;
    Label* description_ = nullptr;
    Label* pw_status_lbl_ = nullptr;
    FlatButton* set_button_ = nullptr;
    FlatButton* disable_button_ = nullptr;
    Panel* separator_ = nullptr;
};

}  // namespace varto::ui
