// Test equipment, linked only into VartoFirewallSimNet.exe: service states come from
// the simulated machine's state file, which the sc and net stand-ins change.
#include "app/service_status_choice.h"
#include "common/sim_service_status.h"

namespace varto::app {

std::unique_ptr<ServiceStatus> make_service_status() { return std::make_unique<winsim::SimServiceStatus>(); }

}  // namespace varto::app
