// The socket table the program watches and cuts connections in, chosen when the
// program is built: VartoFirewall.exe links net_table_choice.cpp (the machine's own
// table); a test build links another definition in its place.
#pragma once

#include <memory>

#include "platform/net_table.h"

namespace varto::app {

std::unique_ptr<NetTable> make_net_table();

}  // namespace varto::app
