// What a view may ask of the window that shows it: the window that owns its dialogs,
// the fonts and the configuration, registration of how it draws itself, work on the
// window thread later, the PIN gate, and the mode's state and news. The main window
// implements it; a view sees only this, never the window itself.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/config/config_manager.h"
#include "core/config/undo_journal.h"
#include "ui/model/mode_selector.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

// How a decision made in a prompt reaches the programs checklist's box.
using ChecklistTick = std::function<void(const std::string& path, bool allow)>;

class ViewHost {
public:
    virtual ~ViewHost() = default;

    // The window message boxes and dialogs of a view belong to.
    virtual HWND owner_window() const = 0;
    virtual FontCache& fonts() = 0;
    virtual ConfigManager& config() = 0;

    // Navigation: how the named view draws itself when it is shown, and the view shown
    // now (the latter from any thread).
    virtual bool set_view_renderer(const std::string& view_name, ViewRenderer renderer) = 0;
    virtual std::string active_nav() const = 0;
    // Runs `task` once on the window thread after `delay`.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs `step` (a firewall batch, a hash) beside the window thread and returns once it
    // has finished; meanwhile the window repaints, ignores the user and shows the wait
    // cursor, and the mode bar and prompts keep answering.
    virtual void run_busy(const std::function<void()>& step) = 0;
    // The PIN gate: true at once while the lock is off, else after the right PIN.
    virtual bool require_app_password(const std::string& reason) = 0;

    // The mode's state, and news of an application that did not reach the firewall.
    virtual const std::string& current_mode() const = 0;
    virtual bool auto_lock_active() const = 0;
    virtual const ModeEnforcement& mode_enforcement() const = 0;
    virtual void mode_application_ended(const ModeOutcome& outcome) = 0;

    // The user's decisions in and out: "Export Decisions…", "Import Decisions…" (gated),
    // "Undo Last Change" (gated), and where a bulk change keeps what it replaces.
    virtual void export_decisions() = 0;
    virtual void import_decisions() = 0;
    virtual void undo_last_change() = 0;
    virtual UndoJournal& undo_journal() = 0;

    // Where the prompts' decisions are ticked into the checklist (empty: nowhere).
    virtual void set_checklist_tick(ChecklistTick tick) = 0;

protected:
    ViewHost() = default;
    ViewHost(const ViewHost&) = default;
    ViewHost& operator=(const ViewHost&) = default;
};

}  // namespace varto::ui
