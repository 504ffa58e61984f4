/*
 * Draws the monitor's views when the window asks and carries reports and clicks between them and
 * the service hooks. After `install`, a traffic report goes through the feed into the live table,
 * and a threat report through the feed to a line at the top of the alerts. A button click takes
 * the row selected at that moment to the shared rule, sever or inspection functions. Slow work
 * either runs on `workers_` and posts its result back to the window thread, or runs under a busy
 * loop while the user waits.
 */
#include "ui/win32/views/monitor_views.h"

#include <cstdio>

#include "platform/files.h"
#include "ui/model/monitor_sheets.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/kit/modal_loop.h"
#include "ui/win32/kit/ui_thread.h"

namespace varto::ui {
namespace {

// Local "%H:%M:%S" now.
std::string clock_text() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[16];
    // Padding keeps the text at eight characters, so 9:05:03 gives "09:05:03" and fits the buffer
    // with its terminator.
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    return text;
}

}  // namespace

// The callbacks capture `this` while members are still being built, so none may run before the
// constructor ends. `services` is kept by reference and must outlive this object.
MonitorViews::MonitorViews(ViewHost& app, const AppServices& services)
    : app_(app),
      services_(services),
      live_view_({.allow_selected = [this] { _allow_selected_app(); },
                  .block_selected = [this] { _block_selected_app(); },
                  .inspect_selected = [this] { _inspect_selected_app(); },
                  .sever_selected = [this] { _sever_selected_socket(); }}),
      feed_({.post = post_to_ui,
             .active_nav = [&app] { return app.active_nav(); },
             .refresh_live_table = [this](std::vector<LiveRow> rows) { live_view_.refresh(rows); },
             .show_alert = [this](const ThreatReport& threat, const ConnectionRecord& conn) {
                 show_alert(threat, conn);
             }}) {}

MonitorViews::~MonitorViews() {
    // Empty functions replace the receivers that capture `this`. The destructor's body runs before
    // the members go, so `feed_` still exists at this point.
    if (services_.install_traffic_listener) services_.install_traffic_listener({});
    if (services_.install_threat_listener) services_.install_threat_listener({});
}

void MonitorViews::install() {
    app_.set_view_renderer(std::string(VIEW_FIREWALL), [this](ContentArea& area) { _render_firewall_view(area); });
    app_.set_view_renderer(std::string(VIEW_ALERTS_LOGS), [this](ContentArea& area) { _render_alerts_view(area); });
    app_.set_view_renderer(std::string(VIEW_OVERVIEW), [this](ContentArea& area) { _render_overview_view(area); });
    app_.set_view_renderer(std::string(VIEW_PRIVACY), [this](ContentArea& area) { _render_privacy_view(area); });
    // Reports can arrive from here on. A missing hook leaves its view without live reports, but
    // the renderers above still work.
    if (services_.install_traffic_listener)
        services_.install_traffic_listener(
            [this](const std::vector<ConnectionRecord>& connections) { _on_traffic_update(connections); });
    if (services_.install_threat_listener)
        services_.install_threat_listener(
            [this](const ThreatReport& threat, const ConnectionRecord& conn) { _on_threat_alert(threat, conn); });
}

// --- views -----------------------------------------------------------------------------------

void MonitorViews::_render_firewall_view(ContentArea& area) {
    live_view_.render(area);
    // Comes after the drawing, because the feed's rows reach the table through `live_view_`.
    feed_.live_table_created();
}

void MonitorViews::_render_alerts_view(ContentArea& area) {
    const std::vector<ThreatEvent> threats =
        services_.get_recent_threats ? services_.get_recent_threats() : std::vector<ThreatEvent>{};
    alerts_view_.render(area, alerts_log_lines(threats));
}

void MonitorViews::_render_overview_view(ContentArea& area) {
    // Numbers each drawing so that a late answer can be recognised. If the check of drawing 1 ends
    // after drawing 2 has begun, 1 differs from 2 and the answer is dropped.
    const unsigned drawing = ++overview_drawings_;
    // `nullopt` stands for a state not known yet, so the sheet appears without waiting for the
    // check.
    overview_view_.render(area, overview_rows_now(std::nullopt));
    // With no check to ask, the service is shown as not running.
    if (!services_.verify_firewall_service_health) {
        overview_view_.update(overview_rows_now(false));
        return;
    }
    // The service's state is asked off the window thread and filled in when it comes.
    const auto check = services_.verify_firewall_service_health;
    // The worker only carries `this` along and calls its own copy of the hook. Members are read in
    // the posted part, on the window thread, and only after `alive` shows that the object still
    // exists.
    const bool started = workers_.start([this, check, drawing, alive = std::weak_ptr<bool>(alive_)] {
        const bool running = check();
        post_to_ui([this, alive, drawing, running] {
            if (!alive.lock() || drawing != overview_drawings_) return;
            overview_view_.update(overview_rows_now(running));
        });
    });
    // Without a worker no answer would ever come, and the row would stay at its unknown state.
    if (!started) overview_view_.update(overview_rows_now(false));
}

std::vector<OverviewRow> MonitorViews::overview_rows_now(std::optional<bool> service_running) const {
    std::vector<OverviewRow> rows =
        overview_rows(overview_state(service_running), app_.config().get_all_user_decisions());
    // Becomes the third row, so `overview_rows` must give at least two. Drawing and update both
    // pass through here, which keeps their row counts equal, as `OverviewView::update` demands.
    if (services_.firewall_as_set) rows.insert(rows.begin() + 2, {"Firewall as set:", services_.firewall_as_set()});
    return rows;
}

OverviewState MonitorViews::overview_state(std::optional<bool> service_running) const {
    // The second field is true only while mode enforcement has no failure recorded.
    return {app_.current_mode(), !app_.mode_enforcement().failure().has_value(), service_running};
}

void MonitorViews::_render_privacy_view(ContentArea& area) { privacy_view_.render(area, privacy_statement()); }

// --- the live view's buttons -------------------------------------------------------------------

ActionUi MonitorViews::action_ui(HWND owner) {
    // The password is asked for through the main window whatever `owner` is; only the message box
    // belongs to `owner`.
    return {[this](const std::string& reason) { return app_.require_app_password(reason); },
            [owner](const std::string& text) {
                MessageBoxW(owner, wide(text).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
            }};
}

AppServices MonitorViews::busy_rule_services(HWND owner) const {
    AppServices busy = services_;
    // An empty hook stays empty in the copy. Wrapped, it would look present to a caller that tests
    // it, and calling it would throw.
    if (!services_.set_app_rule) return busy;
    busy.set_app_rule = [owner, rule = services_.set_app_rule](const std::string& path, bool allow,
                                                               const std::string& mode) {
        bool taken = false;
        // The lambda refers to `taken` and the arguments on this stack frame, so `run_busy` must
        // not return before the rule call has ended.
        run_busy(owner, [&] { taken = rule(path, allow, mode); });
        return taken;
    };
    return busy;
}

void MonitorViews::_allow_selected_app() {
    // Read once, so that the busy wait and the messages use the same window.
    const HWND owner = app_.owner_window();
    change_selected_app(live_view_.selected_row(), RuleChoice::Allow, busy_rule_services(owner), action_ui(owner));
}

void MonitorViews::_block_selected_app() {
    const HWND owner = app_.owner_window();
    change_selected_app(live_view_.selected_row(), RuleChoice::Block, busy_rule_services(owner), action_ui(owner));
}

void MonitorViews::_sever_selected_socket() {
    // Gets the plain services: severing is not wrapped in the busy loop as rule changes are.
    sever_selected_socket(live_view_.selected_row(), services_, action_ui(app_.owner_window()));
}

void MonitorViews::_inspect_selected_app() {
    const std::optional<LiveRow> row = live_view_.selected_row();
    if (!row) {
        MessageBoxW(app_.owner_window(), wide(INSPECT_NO_SELECTION).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    inspect(inspection_subject(*row, services_));
}

void MonitorViews::inspect(InspectionSubject subject) {
    // Hashing and the signature check run beside the window, which waits for them busy.
    std::optional<SignatureFacts> signature;
    // Without a known path, an existing file and the hook, `signature` stays empty and the report
    // is built without signature facts.
    if (subject.path && files::exists(*subject.path) && services_.get_file_metadata) {
        FileMetadata metadata;
        app_.run_busy([&] { metadata = services_.get_file_metadata(*subject.path); });
        signature = signature_facts(metadata);
    }
    std::vector<std::string> report = inspection_report(subject, signature);

    // A dialog still open (impossible while it holds the input) or closed earlier goes now.
    inspection_.reset();
    InspectionDialog::Hooks hooks;
    hooks.scan = services_.scan_file_with_defender;
    hooks.workers = &workers_;
    // Holds its own copy of `subject`, since the original is moved into the dialog below.
    hooks.change_rule = [this, subject](RuleChoice choice) {
        // Chosen at each click, not when the hook is made: the dialog while its window lives, else
        // the main window.
        const HWND owner = inspection_ && inspection_->alive() ? inspection_->hwnd() : app_.owner_window();
        return change_inspected_app(subject, choice, busy_rule_services(owner), action_ui(owner));
    };
    inspection_ = std::make_unique<InspectionDialog>(app_.fonts(), std::move(subject), std::move(report), hooks);
    // A dialog that fails to open is dropped at once instead of being kept until the next
    // inspection.
    if (!inspection_->open(app_.owner_window())) inspection_.reset();
}

// --- the monitor's reports ------------------------------------------------------------------------

void MonitorViews::_on_traffic_update(const std::vector<ConnectionRecord>& connections) {
    feed_.on_traffic_update(connections);
}

void MonitorViews::_on_threat_alert(const ThreatReport& threat, const ConnectionRecord& conn) {
    feed_.on_threat_alert(threat, conn);
}

void MonitorViews::show_firewall_change(const std::string& line) {
    // No threat report comes with the line, so its severity is fixed.
    alerts_view_.insert_at_top("[" + clock_text() + "] " + std::string(SEVERITY_HIGH) + ": " + line);
}

void MonitorViews::show_alert(const ThreatReport& threat, const ConnectionRecord& conn) {
    // The time shown is that of this call, not one taken from the connection record.
    alerts_view_.insert_at_top(live_alert_line(clock_text(), threat, conn));
}

}  // namespace varto::ui
