// The dashboard's main window: header band, sidebar navigation with Quick Tasks, and
// the content area in which one view at a time is drawn. View logic lives in
// ui/model; this class draws and forwards clicks.
//
// Use from the program's entry, on the main thread:
//
//     varto::ui::PelmorFirewallApp app(config, services, asset_dir);
//     ... tray callbacks: varto::ui::post_to_ui([&app] { app.show_window_with_auth(); });
//     if (start hidden) app.hide_window();
//     int code = app.run();      // until quit_app or the window is destroyed
//
// Only the window thread may call its operations; other threads use post_to_ui.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/startup/watchdog_link.h"
#include "core/config/undo_journal.h"
#include "ui/model/app_services.h"
#include "ui/model/decisions_transfer_flow.h"
#include "ui/model/desktop_mode_bar.h"
#include "ui/model/mode_selector.h"
#include "ui/model/tray_menu.h"
#include "ui/model/pin_lock.h"
#include "ui/model/pin_question.h"
#include "ui/model/shell_model.h"
#include "ui/win32/dialogs/connection_prompts.h"
#include "ui/win32/shell/content_area.h"
#include "ui/win32/shell/view_host.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/images.h"
#include "ui/win32/views/mode_selector_view.h"
#include "ui/win32/views/settings_view.h"
#include "ui/win32/kit/ui_thread.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class MonitorViews;
class SiteBlockerView;
class MaintenanceActions;
class RulesView;
class PendingDecisionsViews;

// Control identifiers of the window's fixed parts (for drivers and tests).
inline constexpr int ID_HEADER = 101;
inline constexpr int ID_SIDEBAR = 102;
inline constexpr int ID_CONTENT = 103;

class PelmorFirewallApp : public Widget, public ViewHost {
public:
    // Creates the window (not yet shown: `run` shows it unless `hide_window` came
    // first). Throws std::runtime_error when the window cannot be created.
    PelmorFirewallApp(ConfigManager& config_manager, AppServices services, std::string asset_dir);
    ~PelmorFirewallApp() override;

    // The event loop. Returns the exit code: 0 after `quit_app` or when the window was
    // destroyed otherwise.
    int run();

    // --- navigation -------------------------------------------------------------------
    void show_view(const std::string& view_name);
    // The view shown now; safe to call from any thread.
    std::string active_nav() const override;
    // How a view draws itself; the views arrive one by one and register here. Only the
    // names `show_view` knows are accepted.
    bool set_view_renderer(const std::string& view_name, ViewRenderer renderer) override;
    // What a Quick Tasks entry runs; entries without a handler do nothing.
    void set_quick_task_handler(QuickTask task, std::function<void()> handler);

    // --- the header's right end -------------------------------------------------------------
    // A badge goes left of "Desktop Widget": the hook is told that room's right edge and
    // the header's height each time the header is laid out.
    HWND header_window() const { return header_.hwnd(); }
    int header_badge_right() const { return header_badge_right_; }
    void set_header_layout_hook(std::function<void(int right, int height)> hook) { header_layout_hook_ = std::move(hook); }

    // --- desktop mode bar -----------------------------------------------------------------
    void set_mode_bar_factory(ModeBarFactory factory) { mode_bar_factory_ = std::move(factory); }
    void init_desktop_widget();
    void toggle_desktop_widget();
    DesktopModeBar* widget() const { return widget_.get(); }

    // --- showing, closing and quitting ----------------------------------------------------
    void show_window_with_auth();
    void hide_window();
    void quit_app_with_auth();
    void quit_app();
    // True once the orderly quit has begun.
    bool quitting() const { return quitting_; }
    void _on_close_requested();
    void _show_about();

    // --- modes ------------------------------------------------------------------------------
    // Password-gated mode selection, as the tray and the mode bar ask for it.
    void switch_mode(const std::string& mode);
    const std::string& current_mode() const override { return selector_.current_mode(); }
    bool auto_lock_active() const override { return selector_.auto_lock_active(); }
    void _render_program_control_main(ContentArea& view);
    // The slider buttons, the lock radios and `switch_mode` end here.
    void _on_mode_selected_with_auth(const std::string& mode);
    void _on_mode_selected(const std::string& mode);
    void _refresh_slider_visuals();
    // `lock_on`: the "On" radio was clicked (else "Off").
    void _on_lock_toggled(bool lock_on);
    void _show_custom_lock_dialog();
    const ModeSelectorView& mode_selector_view() const { return mode_view_; }
    // How an application of a mode ended: while the firewall does not follow, the mode
    // view's badge and the tray's tooltip say so. The firewall manager's workers report
    // on their own threads, so their news comes here through post_to_ui.
    void mode_application_ended(const ModeOutcome& outcome) override;
    const ModeEnforcement& mode_enforcement() const override { return enforcement_; }

    // --- connection prompts and decisions ----------------------------------------------------
    // The monitor's prompt request, from the request's own thread.
    void _prompt_strict_connection(const ConnectionRecord& conn_info);
    void _handle_windows_mode_decision(const std::string& path, bool allow);
    void _handle_strict_decision(const std::string& path, bool allow);
    void _handle_user_mode_decision(const std::string& path, bool allow);
    ConnectionPrompts& prompts() { return *prompts_; }
    // The questions left without an answer or held while the user is busy.
    PendingDecisionsViews& pending() { return *pending_; }

    // --- the PIN lock -------------------------------------------------------------------------
    // The gate: true at once while the lock is off, else after the right PIN. The caller
    // waits (events keep being handled) and abandons its action on false.
    bool require_app_password(const std::string& reason) override;
    bool _prompt_password_lock(const std::string& reason = std::string(DEFAULT_DIALOG_REASON));
    bool _verify_password(const std::string& password) const;
    void _render_settings_ext(ContentArea& view);
    void _settings_set_password();
    void _settings_disable_password();

    // --- the monitor views ---------------------------------------------------------------
    // Live traffic, alerts, overview, privacy, the inspection dialog, and the monitor's
    // reports to them.
    MonitorViews& monitor_views() { return *monitor_views_; }
    // The maintenance Quick Tasks and the update flow.
    MaintenanceActions& maintenance() { return *maintenance_; }
    // The stored decisions' table, its buttons and the add dialog.
    RulesView& rules_view() { return *rules_view_; }

    // --- the user's decisions in and out ------------------------------------------------------
    TransferHooks transfer_hooks();
    void export_decisions() override;
    void import_decisions() override;
    void undo_last_change() override;
    UndoJournal& undo_journal() override { return undo_journal_; }

    // --- scheduling -------------------------------------------------------------------------
    // Runs `task` once on the window thread after `delay`.
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
    void run_busy(const std::function<void()>& step) override;

    HWND owner_window() const override { return hwnd(); }
    void set_checklist_tick(ChecklistTick tick) override {
        if (prompts_) prompts_->set_checklist_tick(std::move(tick));
    }
    ConfigManager& config() override { return config_; }
    const std::string& asset_dir() const { return asset_dir_; }
    FontCache& fonts() override { return fonts_; }
    unsigned dpi() const { return fonts_.dpi(); }
    int px(int pixels) const { return scale_px(pixels, fonts_.dpi()); }
    // The three Program Control sub-items, in sidebar order.
    std::array<FlatButton*, SUB_ITEM_COUNT> sub_items() const { return sub_items_; }

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    void _build_header();
    void _build_main_layout();
    void _build_sidebar_menu();
    FlatButton& _create_nav_button(const std::string& text, std::function<void()> command);
    FlatButton& add_sidebar_button(const FlatButton::CreateArgs& args, std::function<void()> command);
    void load_icons();
    void layout_window(int width, int height);
    void layout_header(int width, int height);
    void layout_sidebar(int width, int height);
    void rebuild_for_dpi(unsigned dpi);
    void run_quick_task(QuickTask task);
    ModeSelectionHooks mode_selection_hooks();
    PinFlowUi pin_flow_ui();
    void install_view_callbacks();
    void install_prompt_callback();
    void pending_count_changed(std::size_t count);
    void show_tray_text();

    ComScope com_;
    UiDispatcher dispatcher_;
    ConfigManager& config_;
    AppServices services_;
    std::string asset_dir_;
    FontCache fonts_{BASE_DPI};

    PinQuestion pin_question_;
    ModeSelector selector_{""};
    ModeEnforcement enforcement_;
    ModeSelectorView mode_view_{*this, {.select = [this](const std::string& mode) { _on_mode_selected_with_auth(mode); },
                                        .lock_toggled = [this](bool lock_on) { _on_lock_toggled(lock_on); },
                                        .custom_lock = [this] { _show_custom_lock_dialog(); }}};
    SettingsView settings_view_{*this, {.set_pin = [this] { _settings_set_password(); },
                                        .disable_pin = [this] { _settings_disable_password(); }}};
    mutable std::mutex nav_mutex_;
    std::string active_nav_;

    std::unique_ptr<DesktopModeBar> widget_;
    ModeBarFactory mode_bar_factory_;
    std::map<std::string, ViewRenderer> renderers_;
    std::map<QuickTask, std::function<void()>> quick_task_handlers_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;

    Icon big_icon_;
    Icon small_icon_;
    bool hidden_before_run_ = false;
    // The control that had the keyboard when the window was last left.
    HWND focus_before_inactive_ = nullptr;
    bool quitting_ = false;
    // Only the orderly quit sets the orderly end's code; any other end of the loop
    // (the window destroyed some other way) counts as unclean to the watchdog.
    int exit_code_ = startup::UNORDERLY_LOOP_END_CODE;

    // Header band.
    Panel header_;
    std::optional<Image> logo_image_;
    ImageView logo_;
    Label title_;
    Label subtitle_;
    Label credit_;
    FlatButton widget_button_;
    int header_badge_right_ = 0;
    std::function<void(int right, int height)> header_layout_hook_;

    // Sidebar.
    Panel sidebar_;
    std::vector<std::unique_ptr<FlatButton>> sidebar_buttons_;
    std::array<FlatButton*, SUB_ITEM_COUNT> sub_items_{};
    std::vector<FlatButton*> nav_buttons_;      // top-level and sub-items, in order
    std::vector<FlatButton*> quick_buttons_;    // five Quick Tasks and "Help & About"
    Panel quick_line_top_;
    Panel quick_line_bottom_;
    Label quick_heading_;

    ContentArea content_;
    UndoJournal undo_journal_{config_};
    std::unique_ptr<DecisionsTransferFlow> transfer_;
    std::unique_ptr<ConnectionPrompts> prompts_;
    std::unique_ptr<PendingDecisionsViews> pending_;  // after the prompts it routes to
    std::size_t pending_count_ = 0;
    // What the tray icon says now (its own text until the window first tells it).
    std::string tray_text_{TRAY_TOOLTIP};
    std::unique_ptr<SiteBlockerView> site_blocker_view_;
    std::unique_ptr<MaintenanceActions> maintenance_;
    std::unique_ptr<RulesView> rules_view_;
    // Last, so it goes first: it points the monitor's reports away before the rest.
    std::unique_ptr<MonitorViews> monitor_views_;
};

// The entry knows the window by this name too.
using VartoFirewallApp = PelmorFirewallApp;

}  // namespace varto::ui
