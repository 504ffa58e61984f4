// The "Program Control > Main" view: the column of mode buttons with the active mode's
// title, description and badge, and the Automatic Lock box. The window's mode
// selection decides; this view draws it and forwards clicks.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ui/win32/shell/view_host.h"
#include "ui/win32/kit/controls.h"

namespace varto::ui {

// What the view's clicks ask for; the window's mode selection decides.
struct ModeSelectorActions {
    std::function<void(const std::string& mode)> select;
    std::function<void(bool lock_on)> lock_toggled;
    std::function<void()> custom_lock;
};

class ModeSelectorView : public DrawnView {
public:
    ModeSelectorView(ViewHost& host, ModeSelectorActions actions) : app_(host), actions_(std::move(actions)) {}

    void render(ContentArea& area);
    // Brings buttons, title, description, badge and lock radios in line with the
    // current mode; nothing when the view is not shown.
    void refresh_slider();
    // The lock radios show `auto_lock_active`; nothing when the view is not shown.
    void show_lock_state(bool auto_lock_active);

    // The slider's buttons by mode, while the view is shown (for drivers and tests).
    const std::map<std::string, FlatButton*>& slider_buttons() const { return slider_buttons_; }

private:
    void layout(int width, int height);

    ViewHost& app_;
    ModeSelectorActions actions_;

    GroupBox* box_pc_ = nullptr;
    GroupBox* box_lock_ = nullptr;
    Panel* slider_panel_ = nullptr;
    std::map<std::string, FlatButton*> slider_buttons_;
    Label* lbl_mode_title_ = nullptr;
    Label* lbl_mode_desc_ = nullptr;
    Label* lbl_mode_status_ = nullptr;
    Panel* lock_panel_ = nullptr;
    RadioButton* radio_lock_on_ = nullptr;
    RadioButton* radio_lock_off_ = nullptr;
    Label* lbl_lock_title_ = nullptr;
    Label* lbl_lock_desc_ = nullptr;
    FlatButton* custom_button_ = nullptr;
};

}  // namespace varto::ui
