// The notification-area icon with its menu, on a thread of its own so it keeps
// working while the main window is hidden. It knows nothing of the rest of the
// program: its callbacks run on the icon's thread and must only schedule work on the
// window thread (post_to_ui).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace varto::ui {

class TrayManager {
public:
    TrayManager(std::string icon_path, std::function<void()> on_show_window,
                std::function<void(const std::string& mode)> on_change_mode, std::function<void()> on_exit_app,
                std::function<void()> on_toggle_widget = {});
    ~TrayManager();
    // Adds "Export Decisions…" and "Import Decisions…" to the menu; before `start` only.
    void set_decision_file_actions(std::function<void()> on_export, std::function<void()> on_import);
    TrayManager(const TrayManager&) = delete;
    TrayManager& operator=(const TrayManager&) = delete;

    // Loads the image (a green square when it cannot), builds the menu and starts the
    // icon's thread. Throws std::runtime_error when the icon's window or thread cannot
    // be created. A second call does nothing.
    void start();
    // Removes the icon and waits up to 2 s for the thread; harmless before `start`
    // and when repeated.
    void stop();

    // Replaces the icon's tooltip (at most 127 characters are shown); safe on any
    // thread, before `start` too. The tooltip starts as TRAY_TOOLTIP.
    void set_tooltip(const std::string& text);
    std::string tooltip() const;
    // Shows a balloon notification from the icon (the newest replaces one still
    // shown); safe on any thread; nothing while there is no icon.
    void show_balloon(const std::string& title, const std::string& text);

    // The icon's hidden window (for tests); null before `start` and after `stop`.
    void* window() const;

    struct State;  // shared with the icon's thread, which may outlive a timed-out stop

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace varto::ui
