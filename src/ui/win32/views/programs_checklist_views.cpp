/*
 * Ties the programs checklist to its drawn view, the main window and the core services. A click
 * comes in through the callbacks given to view_, is handled by actions_, which reaches the
 * services through the hooks built here, and the boxes are then set again from checklist_. The
 * scan and the enforcement tasks run on workers_; what they report comes back through post_to_ui
 * and is dropped once alive_ has expired. install() must run before the view can be drawn or a
 * prompt's tick can arrive.
 */
#include "ui/win32/views/programs_checklist_views.h"

#include <exception>
#include <numeric>
#include <utility>

#include "platform/diagnostics.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/kit/ui_thread.h"

namespace varto::ui {

// hooks() runs while actions_ is being built, before view_ and workers_ exist. Its lambdas may
// therefore capture this, but must not be called until construction has finished.
ProgramsChecklistViews::ProgramsChecklistViews(ViewHost& app, const AppServices& services, Scan scan)
    : app_(app),
      services_(services),
      scan_(std::move(scan)),
      actions_(checklist_, app.config(), hooks()),
      view_({.filter = [this](const std::string& query) { _filter_programs(query); },
             .select_all = [this] { _select_all_apps(); },
             .deselect_all = [this] { _deselect_all_apps(); },
             .allow_browsers = [this] { _select_browsers_only(); },
             .apply = [this] { _apply_preset_mode(true); },
             .rescan = [this] { _load_installed_apps(); },
             .toggled = [this](std::size_t entry, bool checked) { box_flipped(entry, checked); }}) {}

ProgramsChecklistViews::~ProgramsChecklistViews() {
    // The window's callback goes first, so that no prompt can call into a half-destroyed object.
    // Resetting alive_ then makes the lock() in work already posted fail, and after this body the
    // members are destroyed.
    app_.set_checklist_tick({});
    alive_.reset();
}

ChecklistHooks ProgramsChecklistViews::hooks() {
    ChecklistHooks h;
    h.require_app_password = [this](const std::string& reason) { return app_.require_app_password(reason); };
    h.current_mode = [this] { return app_.current_mode(); };
    h.apply_mode = [this](const std::string& mode) {
        // Without the waiting service the mode is merely handed over, so true then does not mean
        // that the mode took effect.
        if (!services_.apply_mode_and_wait) {
            if (services_.apply_mode) services_.apply_mode(mode);
            return true;
        }
        // Stays false unless the service says otherwise. It is captured by reference, so run_busy
        // must not return before the callback has ended.
        bool applied = false;
        app_.run_busy([&] { applied = services_.apply_mode_and_wait(mode); });
        return applied;
    };
    // A worker that cannot be started leaves the work to this thread rather than drop it.
    h.run_on_worker = [this](std::function<void()> task) {
        // The task is passed without a move, so that it can still be called here when start()
        // returns false.
        if (!workers_.start(task)) task();
    };
    // These two are copied once, during construction, and a function put into services_ later
    // would not be seen. The mode hook above looks at services_ at every call.
    h.set_app_rule = services_.set_app_rule;
    h.sever_app_by_path = services_.sever_app_by_path;
    h.show_info = [this](const std::string& text) {
        MessageBoxW(app_.owner_window(), wide(text).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
    };
    // On the worker: the window hears of it the way it hears of a mode that did not
    // reach the firewall.
    h.report_enforcement_failure = [this, alive = std::weak_ptr<bool>(alive_)](const std::string& reason) {
        diagnostics::line() << "[WARN] Program tick: " << reason;
        // The posted work carries the window's pointer and not this, and uses it after alive has
        // been found valid on the window thread.
        ViewHost* app = &app_;
        post_to_ui([alive, app, reason] {
            if (alive.lock()) app->mode_application_ended({"preset", false, reason});
        });
    };
    h.keep_for_undo = [this](std::string_view label, const std::vector<std::string>& keys) {
        app_.undo_journal().keep(label, keys);
    };
    return h;
}

void ProgramsChecklistViews::install() {
    app_.set_view_renderer(std::string(VIEW_PROGRAM_CONTROL_PROGRAMS),
                           [this](ContentArea& area) { _render_program_control_programs(area); });
    app_.set_checklist_tick([this](const std::string& path, bool allow) { tick_from_prompt(path, allow); });
    _load_installed_apps();
}

// --- the start-up scan ------------------------------------------------------------------------

void ProgramsChecklistViews::_load_installed_apps() {
    // A second request while a scan runs is ignored, so two workers never compete to fill the
    // list.
    if (!scan_ || scanning_) return;
    checklist_.scan_started();
    _render_program_checklist_items();
    auto scan = scan_;
    // The flag takes the result of start(). The reset in scan_finished comes as posted work on
    // this same thread, so it cannot slip in before this assignment.
    scanning_ = workers_.start([scan, this, alive = std::weak_ptr<bool>(alive_)] {
        std::vector<AppRecord> apps;
        std::optional<std::string> failure;
        // An exception is turned into text here, on the worker, and travels to the window thread
        // as the reason to show.
        try {
            apps = scan();
        } catch (const std::exception& error) {
            diagnostics::line() << "[ERROR] Installed programs scan: " << error.what();
            failure = error.what();
        }
        post_to_ui([this, alive, apps = std::move(apps), failure = std::move(failure)]() mutable {
            if (alive.lock()) scan_finished(std::move(apps), std::move(failure));
        });
    });
    // No worker means no posted result, so the scan is ended by hand; otherwise the status would
    // stay at scanning.
    if (!scanning_) {
        diagnostics::line() << "[WARN] Installed programs scan not started";
        scan_finished({}, "the scan could not be started");
    }
}

void ProgramsChecklistViews::scan_finished(std::vector<AppRecord> apps, std::optional<std::string> failure) {
    scanning_ = false;
    // Both failure paths pass an empty list, so a failed rescan also empties installed_apps_.
    installed_apps_ = std::move(apps);
    if (failure) {
        checklist_.scan_failed(std::move(*failure));
    } else {
        checklist_.load(installed_apps_, app_.config());
    }
    _render_program_checklist_items();
}

// --- drawing ------------------------------------------------------------------------------------

void ProgramsChecklistViews::_render_program_control_programs(ContentArea& area) {
    view_.render(area);
    _render_program_checklist_items();
}

void ProgramsChecklistViews::_render_program_checklist_items() {
    if (!view_.shown()) return;
    view_.show_scan_status(checklist_.status());
    // Row numbers equal entry indexes here: three entries give 0, 1, 2.
    std::vector<std::size_t> all(checklist_.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    view_.show_rows(checklist_.entries(), all);
}

void ProgramsChecklistViews::_filter_programs(const std::string& query) {
    // The matches are indexes into the full entries, so a row keeps its entry's number when others
    // are filtered out.
    view_.show_rows(checklist_.entries(), matching_rows(checklist_.rows(), query));
}

// --- ticks ------------------------------------------------------------------------------------------

void ProgramsChecklistViews::box_flipped(std::size_t entry, bool checked) {
    if (entry >= checklist_.size()) return;
    // The name is kept instead of the index, because a rescan could reload the checklist before
    // the posted work runs and the index might then mean another program.
    const std::string name = checklist_.entries()[entry].app.name;
    if (AppCheckbox* box = checklist_.find(name)) box->checked = checked;
    // Out of the list's notification first: the PIN dialog may hold the window.
    post_to_ui([this, alive = std::weak_ptr<bool>(alive_), name] {
        if (alive.lock()) _on_app_checkbox_toggled(name);
    });
}

void ProgramsChecklistViews::_on_app_checkbox_toggled(const std::string& name) {
    // The model already holds the new tick at this point. When the action returns false, the drawn
    // boxes are set back to whatever the checklist now holds.
    if (!actions_.on_checkbox_toggled(name)) view_.sync_checks(checklist_.entries());
}

void ProgramsChecklistViews::tick_from_prompt(const std::string& path, bool allow) {
    if (checklist_.tick_executable(path, allow)) view_.sync_checks(checklist_.entries());
}

void ProgramsChecklistViews::set_box(const std::string& name, bool ticked) {
    AppCheckbox* entry = checklist_.find(name);
    // An unknown name or an unchanged tick ends here, without touching the list.
    if (!entry || entry->checked == ticked) return;
    entry->checked = ticked;
    view_.sync_checks(checklist_.entries());
}

void ProgramsChecklistViews::_select_all_apps() {
    if (actions_.select_all()) view_.sync_checks(checklist_.entries());
}

void ProgramsChecklistViews::_deselect_all_apps() {
    if (actions_.deselect_all()) view_.sync_checks(checklist_.entries());
}

void ProgramsChecklistViews::_select_browsers_only() {
    if (actions_.select_browsers_only()) view_.sync_checks(checklist_.entries());
}

void ProgramsChecklistViews::_apply_preset_mode(bool show_prompt) { actions_.apply_preset_mode(show_prompt); }

}  // namespace varto::ui
