// Test equipment, linked only into VartoFirewallSimNet.exe: the main program watching
// the simulated machine's socket table in the WINSIM_STATE file instead of the real one.
#include "app/net_table_choice.h"
#include "common/sockets.h"

namespace varto::app {

std::unique_ptr<NetTable> make_net_table() { return std::make_unique<winsim::SimNetTable>(); }

}  // namespace varto::app
