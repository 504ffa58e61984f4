// What the live view's buttons and the inspection dialog's rule buttons do with the
// selected row's cells: Allow / Block Selected, Sever Socket, the program an
// inspection is about, Allow App / Block App. The window only reads the cells and
// shows the messages these ask for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/model/app_services.h"
#include "ui/model/program_report.h"
#include "ui/model/live_table.h"

namespace varto::ui {

enum class RuleChoice { Allow, Block };

inline constexpr std::string_view SOCKET_SEVERED_TEXT = "Socket severed.";

// How the actions reach the user: the PIN gate and the information box titled
// "Varto Firewall".
struct ActionUi {
    std::function<bool(const std::string& reason)> require_app_password;
    std::function<void(const std::string& text)> inform;
};

// Allow Selected / Block Selected. Nothing without a row, when the gate refuses or when
// the row's process has no readable path; Block also cuts the program's connections.
void change_selected_app(const std::optional<LiveRow>& row, RuleChoice choice, const AppServices& services,
                         const ActionUi& ui);
// Sever Socket: cuts the row's connection; says so only when it was cut.
void sever_selected_socket(const std::optional<LiveRow>& row, const AppServices& services, const ActionUi& ui);

// The program the inspection of `row` is about. The path comes from the process lookup
// for a non-zero process id only.
InspectionSubject inspection_subject(const LiveRow& row, const AppServices& services);
// Allow App / Block App in the dialog: the rule without cutting connections. True when
// the dialog should close (the gate allowed it).
bool change_inspected_app(const InspectionSubject& subject, RuleChoice choice, const AppServices& services,
                          const ActionUi& ui);

}  // namespace varto::ui
