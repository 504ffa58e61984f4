// What the main window needs of the desktop mode bar. The bar itself arrives later;
// until then the window simply has none, and its hooks do nothing.
#pragma once

#include <string>

namespace varto::ui {

class DesktopModeBar {
public:
    virtual ~DesktopModeBar() = default;
    // True while the bar is on screen.
    virtual bool is_shown() const = 0;
    // Both also record the `visible` flag of `widget_position` and save the configuration.
    virtual void hide_widget() = 0;
    virtual void show_widget() = 0;
    virtual void update_mode_visuals(const std::string& mode) = 0;
};

}  // namespace varto::ui
