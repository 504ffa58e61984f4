// The desktop mode bar: a borderless always-on-top strip owned by the main window that
// shows the active mode and switches it with one click. Its looks and places come from
// ui/model/mode_bar_model.h; mode switches go through the main window's PIN gate.
//
//     app.set_mode_bar_factory(desktop_mode_widget_factory(app));
//
// Window thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "ui/model/desktop_mode_bar.h"
#include "ui/model/mode_bar_model.h"
#include "ui/model/shell_model.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/hover_button.h"
#include "ui/win32/kit/images.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class PelmorFirewallApp;

// What the bar needs of the main window; an empty operation makes its click do
// nothing but refresh the bar.
struct ModeBarOwner {
    HWND window = nullptr;
    std::function<void(const std::string& mode)> switch_mode{};
    std::function<void()> open_dashboard{};
};

class DesktopModeWidget : public Widget, public DesktopModeBar {
public:
    // Builds the bar and shows it at once. Throws std::runtime_error when the window
    // cannot be created.
    DesktopModeWidget(ModeBarOwner app, ConfigManager& config, std::string asset_dir);
    ~DesktopModeWidget() override;

    bool is_shown() const override;
    void hide_widget() override;
    void show_widget() override;
    void update_mode_visuals(const std::string& active_mode) override;
    const std::string& active_mode() const { return _active_mode; }

    void _open_dashboard();
    void _on_btn_clicked(const std::string& mode);

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    struct ModeButton {
        std::string mode;
        std::unique_ptr<HoverButton> button;
    };
    int px(int pixels) const;
    void build_content();
    void layout();
    void rebuild_for_dpi(unsigned dpi, const RECT& suggested);
    void restyle_mode_button(ModeButton& entry);
    void restyle_link(HoverButton& link, BarLink kind);
    std::optional<Image> _get_rounded_icon(const std::string& path, int size) const;
    void _on_drag_start(int x, int y);
    void _on_drag_motion(int x, int y);
    void _on_drag_release();
    bool over_grip() const;

    ModeBarOwner app_;
    ConfigManager& config_;
    std::string asset_dir_;
    FontCache fonts_;
    std::string _active_mode;
    int _drag_start_x = 0;
    int _drag_start_y = 0;
    bool dragging_ = false;
    bool switching_ = false;
    // Cleared when the bar goes, for a click whose PIN question outlived it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Brush border_brush_;
    Brush background_brush_;
    Label grip_;
    std::optional<Image> logo_image_;
    HoverButton logo_;
    Label brand_;
    Label lbl_status;
    std::vector<ModeButton> _mode_btn_widgets;
    HoverButton btn_dash;
    HoverButton btn_close;
};

// Makes the bar for `app`: its mode switch, its show operation, its configuration and
// the "assets" folder.
ModeBarFactory desktop_mode_widget_factory(PelmorFirewallApp& app);

}  // namespace varto::ui
