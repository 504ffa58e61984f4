// The Pending Decisions view without its window: questions left without an answer
// wait in the configuration (core/config/pending_decisions.h); the view lists them
// and answers the chosen ones through the same handlers as a prompt, each under the
// mode it was asked in.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/config/pending_decisions.h"
#include "core/monitor/connection_record.h"
#include "ui/model/decision_handlers.h"
#include "ui/model/shell_model.h"

namespace varto::ui {


// The sidebar entry: "Pending Decisions (3)", without a count while none waits.
std::string pending_nav_text(std::size_t count);
// The tray's line for them: "3 decisions pending", empty while none waits.
std::string pending_tray_line(std::size_t count);

struct PendingRow {
    std::string program;
    std::string path;
    std::string signer;
    std::string first_seen;
    std::string last_seen;
    std::string running;  // "Yes" or "No"
    bool operator==(const PendingRow&) const = default;
};
// The rows of `entries`, newest first; `running_lower`: lower-cased paths of running programs.
std::vector<PendingRow> pending_rows(const std::vector<PendingDecision>& entries,
                                     const std::set<std::string>& running_lower);

class PendingDecisionsDesk {
public:
    // `changed`: the count or the list changed (the sidebar and the tray catch up).
    PendingDecisionsDesk(ConfigManager& config, DecisionHandlers& handlers, std::function<void()> changed);

    // A request left without an answer, seen at `now` ("HH:MM:SS").
    void keep(const ConnectionRecord& record, const std::string& now);
    std::vector<PendingDecision> entries() const;
    std::size_t count() const;
    // Allow or Block for the chosen paths, each through its mode's handler; the entry
    // goes with its decision.
    void answer(const std::vector<std::string>& paths, bool allow);
    // A decision for `path` was made elsewhere.
    void decided(const std::string& path);

private:
    ConfigManager& config_;
    DecisionHandlers& handlers_;
    std::function<void()> changed_;
};

}  // namespace varto::ui
