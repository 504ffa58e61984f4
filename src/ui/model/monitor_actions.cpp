/*
 * Turns the cells of a live table row into rule changes, cut connections and the subject of an
 * inspection. A rule change asks the gate first, then needs a program path, then calls the rule
 * service and reports the result. Service hooks are tested before use, so an empty one is skipped.
 */
#include "ui/model/monitor_actions.h"

#include "platform/winpath.h"
#include "ui/model/shell_model.h"

namespace varto::ui {
namespace {

bool allowed_by_gate(const ActionUi& ui) {
    return gate_allows(ui.require_app_password, std::string(CHANGE_PERMISSION_REASON));
}

void inform(const ActionUi& ui, const std::string& text) {
    if (ui.inform) ui.inform(text);
}

// An empty result covers both a missing lookup and a process whose path is unknown; callers treat
// the two alike.
std::string process_path(const AppServices& services, std::uint32_t pid) {
    if (!services.get_process_info) return {};
    return services.get_process_info(pid).second;
}

}  // namespace

void change_selected_app(const std::optional<LiveRow>& row, RuleChoice choice, const AppServices& services,
                         const ActionUi& ui) {
    if (!row) return;
    if (!allowed_by_gate(ui)) return;
    // A PID cell that is not a number is looked up like an empty id: the system kernel.
    const std::string path = process_path(services, pid_from_cell((*row)[LIVE_COL_PID]).value_or(0));
    if (path.empty()) return;
    const bool allow = choice == RuleChoice::Allow;
    // False only when the rule service is present and refuses; the message below depends on it.
    const bool taken = !services.set_app_rule || services.set_app_rule(path, allow, "");
    // Cut whether or not the rule was taken: the user asked for the program to be stopped.
    if (!allow && services.sever_app_by_path) services.sever_app_by_path(path);
    if (!taken) return inform(ui, rule_refused_text(path));
    inform(ui, std::string(allow ? "Rule Added: Allowed " : "Rule Added: Blocked ") + winpath::file_name(path));
}

void sever_selected_socket(const std::optional<LiveRow>& row, const AppServices& services, const ActionUi& ui) {
    if (!row || !services.sever_tcp_connection) return;
    const auto ends = socket_ends((*row)[LIVE_COL_LOCAL], (*row)[LIVE_COL_REMOTE]);
    // Cells that do not yield both ends of a connection stop the action without a message.
    if (!ends) return;
    if (services.sever_tcp_connection(ends->local_ip, ends->local_port, ends->remote_ip, ends->remote_port))
        inform(ui, std::string(SOCKET_SEVERED_TEXT));
}

InspectionSubject inspection_subject(const LiveRow& row, const AppServices& services) {
    InspectionSubject subject{.process_name = row[LIVE_COL_PROGRAM], .pid_cell = row[LIVE_COL_PID], .path = {}};
    const auto pid = pid_from_cell(row[LIVE_COL_PID]);
    // Process id 0 gets no lookup and leaves `path` unset, as does an empty answer.
    // `change_inspected_app` then returns false before asking the gate.
    if (pid && *pid != 0) {
        std::string path = process_path(services, *pid);
        if (!path.empty()) subject.path = std::move(path);
    }
    return subject;
}

bool change_inspected_app(const InspectionSubject& subject, RuleChoice choice, const AppServices& services,
                          const ActionUi& ui) {
    if (!subject.path) return false;
    if (!allowed_by_gate(ui)) return false;
    const bool allow = choice == RuleChoice::Allow;
    const bool taken = !services.set_app_rule || services.set_app_rule(*subject.path, allow, "");
    inform(ui, taken ? std::string(allow ? "Allowed: " : "Blocked: ") + winpath::file_name(*subject.path)
                     : rule_refused_text(*subject.path));
    // Also true after a refused rule: the user has been told, so the dialog can close.
    return true;
}

}  // namespace varto::ui
