/*
 * Connects the maintenance tasks and the update flow to the main window. `install` hands the
 * window closures for four Quick Tasks and the header layout, and asks for one delayed background
 * check. The tasks run through the hooks that `maintenance_ui` builds; a check gets `workers_` to
 * run on and `post_to_ui` to bring its answer back. In `_on_update_found` a silent find leads to
 * the header badge and a manual one to the update dialog, which opens only after the PIN gate.
 */
#include "ui/win32/shell/maintenance_actions.h"

#include <shellapi.h>

#include "core/config/config_manager.h"
#include "platform/diagnostics.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/shell/main_window.h"
#include "ui/win32/kit/ui_thread.h"
#include "ui/win32/shell/unelevated_open.h"
#include "ui/win32/views/monitor_views.h"

namespace varto::ui {
namespace {

constexpr Rgb BADGE_BG = 0x16A34A;
constexpr Rgb BADGE_PRESSED_BG = 0x15803D;
constexpr Rgb BADGE_FG = 0xFFFFFF;
constexpr FontLook FONT_BADGE{"Tahoma", 8, true};
// Unscaled pixels: `place_badge` passes these through `app_.px`. The padding is added once to the
// text width, so it covers both sides together.
constexpr int BADGE_PADDING = 16;
constexpr int BADGE_HEIGHT = 26;
constexpr int BADGE_GAP = 8;

UINT icon_of(MessageKind kind) {
    switch (kind) {
        case MessageKind::Error:
            return MB_ICONERROR;
        case MessageKind::Warning:
            return MB_ICONWARNING;
        case MessageKind::Info:
            break;
    }
    return MB_ICONINFORMATION;
}


}  // namespace

// Both references are kept, so the window and `services` must outlive this object. Nothing is
// registered until `install`.
MaintenanceActions::MaintenanceActions(PelmorFirewallApp& app, const MaintenanceServices& services)
    : app_(app), services_(services) {}

MaintenanceActions::~MaintenanceActions() {
    // Closed first, so that an answer arriving while the members go down is dropped; the layout
    // hook is taken back because it captures `this`.
    alive_.close();
    app_.set_header_layout_hook({});
}

void MaintenanceActions::install() {
    app_.set_quick_task_handler(QuickTask::CheckForUpdates, [this] { _manual_check_updates(); });
    app_.set_quick_task_handler(QuickTask::ResetFirewallRules, [this] { _reset_firewall(); });
    app_.set_quick_task_handler(QuickTask::ClearLocalLogs, [this] { _purge_logs(); });
    app_.set_quick_task_handler(QuickTask::ToggleWindowsStartup, [this] { _toggle_startup(); });
    app_.set_header_layout_hook([this](int right, int height) { place_badge(right, height); });
    app_.schedule(std::chrono::milliseconds(BACKGROUND_CHECK_DELAY_MS), [this] { _check_updates_background(); });
}

// --- maintenance -------------------------------------------------------------------------------

MaintenanceUi MaintenanceActions::maintenance_ui() {
    MaintenanceUi ui;
    ui.gate = [this](const std::string& reason) { return app_.require_app_password(reason); };
    ui.run_slow = [this](const std::function<void()>& step) { app_.run_busy(step); };
    ui.ask_yes_no = [this](std::string_view question) {
        return MessageBoxW(app_.hwnd(), wide(question).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    ui.show_message = [this](MessageKind kind, const std::string& text) {
        MessageBoxW(app_.hwnd(), wide(text).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | icon_of(kind));
    };
    // `log()` can be null; then there is nothing to empty.
    ui.clear_alerts_view = [this] {
        if (TextArea* log = app_.monitor_views().alerts_view().log()) log->set_text_lines("");
    };
    // Sends the mode still selected, with the flag false and the reset's text, the way an ended
    // mode application is reported; the selection itself is not touched.
    ui.mode_left_by_reset = [this] {
        app_.mode_application_ended({app_.current_mode(), false, std::string(MODE_LEFT_BY_RESET)});
    };
    return ui;
}

void MaintenanceActions::_reset_firewall() { reset_firewall(services_, maintenance_ui()); }

void MaintenanceActions::_purge_logs() { purge_logs(services_, maintenance_ui()); }

void MaintenanceActions::_toggle_startup() { toggle_startup(services_, maintenance_ui()); }

// --- updates ---------------------------------------------------------------------------------------

void MaintenanceActions::_check_updates_background() {
    // The `true` marks the find as silent: no dialog interrupts the user, and an empty answer
    // passes unnoticed.
    start_update_check(workers_, services_.check_for_updates, post_to_ui, alive_,
                       [this](std::optional<UpdateInfo> found) { _on_update_found(found, true); });
}

void MaintenanceActions::_manual_check_updates() {
    checking_ = std::make_unique<UpdateCheckWindow>(app_.fonts());
    // A window that does not open is dropped and the check runs without it, which is why the
    // answer tests `checking_` before closing it.
    if (!checking_->open(app_.hwnd(), std::string(APP_VERSION))) checking_.reset();
    start_update_check(workers_, services_.check_for_updates, post_to_ui, alive_, [this](std::optional<UpdateInfo> found) {
        if (checking_) checking_->close();
        if (manual_check_answer(found) == ManualAnswer::OpenDialog) {
            _on_update_found(found, false);
            return;
        }
        MessageBoxW(app_.hwnd(), wide(latest_version_text(APP_VERSION)).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                    MB_OK | MB_ICONINFORMATION);
    });
}

void MaintenanceActions::_on_update_found(const std::optional<UpdateInfo>& info, bool silent) {
    if (!info || !info->has_update) return;
    if (!silent) {
        _prompt_update_dialog(*info);
        return;
    }
    // A refused offer leaves the header as it is. An accepted one is placed at once from the
    // stored right edge, since the next header layout may be far off.
    if (!badge_rule_.offer(info)) return;
    RECT header{};
    GetClientRect(app_.header_window(), &header);
    place_badge(app_.header_badge_right(), header.bottom);
}

void MaintenanceActions::place_badge(int right, int height) {
    // The layout hook calls this too, so it does nothing until the rule has a find to show.
    if (!badge_rule_.shown() || !app_.header_window()) return;
    // The header is built again after a change of DPI, and the badge with it.
    if (!btn_update_badge.alive()) {
        btn_update_badge.create({.parent = app_.header_window(),
                                 .text = badge_text(*badge_rule_.record()),
                                 .font = app_.fonts().get(FONT_BADGE),
                                 .foreground = BADGE_FG,
                                 .background = BADGE_BG,
                                 .pressed_background = BADGE_PRESSED_BG,
                                 .pressed_foreground = BADGE_FG,
                                 .border = ButtonBorder::Raised});
        btn_update_badge.on_click = [this] {
            if (badge_rule_.record()) _prompt_update_dialog(*badge_rule_.record());
        };
    }
    // Example with unscaled sizes: right 500, height 60 and a text 84 wide give width 100, x 500 -
    // 8 - 100 = 392 and y (60 - 26) / 2 = 17.
    const int width = text_width(btn_update_badge.font(), btn_update_badge.text()) + app_.px(BADGE_PADDING);
    btn_update_badge.set_bounds(right - app_.px(BADGE_GAP) - width, (height - app_.px(BADGE_HEIGHT)) / 2, width,
                                app_.px(BADGE_HEIGHT));
}

void MaintenanceActions::_prompt_update_dialog(const UpdateInfo& info) {
    // Refused: nothing happens and the badge stays.
    if (!app_.require_app_password(std::string(UPDATE_GATE_REASON))) return;
    UpdateDialog::Hooks hooks;
    hooks.destination = services_.installer_destination;
    hooks.download = services_.download_installer;
    hooks.workers = &workers_;
    hooks.launch = [this](const std::string& path) {
        // PostQuitMessage acts on the calling thread's queue, so the callback has to run on the
        // window thread to end its loop.
        if (!services_.launch_installer_and_exit) return;
        (void)services_.launch_installer_and_exit(path, [](int exit_code) { PostQuitMessage(exit_code); });
    };
    // Never opened with this program's elevation: when the desktop shell cannot open it
    // for us, the user is given the address instead.
    hooks.open_page = [this](const std::string& url) {
        if (open_page_unelevated(url)) return;
        diagnostics::line() << "[WARN] Release page not opened: no unelevated shell to open it";
        MessageBoxW(app_.hwnd(), wide(release_page_text(url)).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                    MB_OK | MB_ICONINFORMATION);
    };
    // The old dialog goes before the new one is built; the assignment alone would build the new
    // one first.
    dialog_.reset();
    dialog_ = std::make_unique<UpdateDialog>(app_.fonts(), std::string(APP_VERSION), info, std::move(hooks));
    if (!dialog_->open(app_.hwnd())) dialog_.reset();
}

}  // namespace varto::ui
