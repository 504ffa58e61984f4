// The programs checklist's end of the window: the start-up scan on a worker, the
// " > Programs" view, single ticks enforced on workers, and the ticks that user-mode
// prompt answers make. The program's entry creates it once beside the main window,
// which otherwise knows nothing of
// it; the core is reached only through the AppServices hooks and the scan.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/app_scanner/app_scanner.h"
#include "ui/model/app_services.h"
#include "ui/model/programs_checklist.h"
#include "ui/model/worker_threads.h"
#include "ui/win32/shell/view_host.h"
#include "ui/win32/views/programs_view.h"

namespace varto::ui {


class ProgramsChecklistViews {
public:
    // AppScanner::get_installed_applications(): blocking, run on a worker thread.
    using Scan = std::function<std::vector<AppRecord>()>;
    // `services` must outlive this object.
    ProgramsChecklistViews(ViewHost& app, const AppServices& services, Scan scan);
    // Unhooks the prompts and waits for the scan and the ticks still being enforced.
    ~ProgramsChecklistViews();
    ProgramsChecklistViews(const ProgramsChecklistViews&) = delete;
    ProgramsChecklistViews& operator=(const ProgramsChecklistViews&) = delete;

    // Registers the view, takes the prompts' checklist ticks and starts the scan.
    void install();

    void _load_installed_apps();
    void _render_program_control_programs(ContentArea& area);
    void _render_program_checklist_items();
    void _on_app_checkbox_toggled(const std::string& name);
    void _filter_programs(const std::string& query);
    void _select_all_apps();
    void _deselect_all_apps();
    void _select_browsers_only();
    void _apply_preset_mode(bool show_prompt = true);
    // The box of the program called `name`, set to what was stored elsewhere (a toggled
    // preset row of the rules table); nothing is stored or enforced here.
    void set_box(const std::string& name, bool ticked);

    const ProgramsChecklist& checklist() const { return checklist_; }
    const std::vector<AppRecord>& installed_apps() const { return installed_apps_; }
    const ProgramsView& view() const { return view_; }

private:
    ChecklistHooks hooks();
    // `failure`: why the scan listed nothing.
    void scan_finished(std::vector<AppRecord> apps, std::optional<std::string> failure);
    void box_flipped(std::size_t entry, bool checked);
    void tick_from_prompt(const std::string& path, bool allow);

    ViewHost& app_;
    const AppServices& services_;
    // Work posted to the window thread runs only while this object lives. Made before
    // `actions_`, whose hooks (built in the initialiser list) take a weak reference to it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Scan scan_;
    std::vector<AppRecord> installed_apps_;
    bool scanning_ = false;  // a scan's worker runs
    ProgramsChecklist checklist_;
    ChecklistActions actions_;
    ProgramsView view_;
    // Last, so it goes first: its end waits for workers that still use the hooks.
    WorkerThreads workers_;
};

}  // namespace varto::ui
