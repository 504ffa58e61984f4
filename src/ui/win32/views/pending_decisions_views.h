// The questions that wait: requests left without an answer and those held while the
// user may not be interrupted go to the pending list; its view, the sidebar count and
// the tray's line follow it; once the user may be interrupted again one prompt opens
// with what was held.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/monitor/connection_record.h"
#include "platform/notification_state.h"
#include "ui/model/pending_decisions_desk.h"
#include "ui/model/quiet_gate.h"
#include "ui/win32/dialogs/connection_prompts.h"
#include "ui/win32/shell/view_host.h"
#include "ui/win32/views/pending_decisions_view.h"

namespace varto::ui {

class PendingDecisionsViews {
public:
    struct Wiring {
        ViewHost& host;
        ConnectionPrompts& prompts;
        // The shell's notification state; null: the user is never taken for busy.
        NotificationState* notification_state = nullptr;
        // Lower-cased paths of the running programs (for the "Running" column).
        std::function<std::set<std::string>()> running_paths;
        // The inspection dialog for a listed program.
        std::function<void(const PendingRow& row)> inspect;
        // The number waiting changed (the sidebar entry and the tray follow).
        std::function<void(std::size_t count)> count_changed;
    };
    explicit PendingDecisionsViews(Wiring wiring);
    PendingDecisionsViews(const PendingDecisionsViews&) = delete;
    PendingDecisionsViews& operator=(const PendingDecisionsViews&) = delete;

    // Registers the view and the prompts' receiver of unanswered requests, and starts
    // the watch over the notification state.
    void install();
    // A prompt request on the window thread: held while the user may not be
    // interrupted, else routed to its prompt.
    void route(const ConnectionRecord& record);
    std::size_t count() const { return desk_.count(); }
    const PendingDecisionsView& view() const { return view_; }

private:
    void keep(const ConnectionRecord& record);
    void tick();
    void changed();
    std::vector<PendingRow> rows() const;

    Wiring wiring_;
    PendingDecisionsDesk desk_;
    QuietGate gate_;
    PendingDecisionsView view_;
    std::optional<std::uint64_t> seen_changes_;
};

}  // namespace varto::ui
