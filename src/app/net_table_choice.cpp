#include "app/net_table_choice.h"

#include "platform/win32/win32_net_table.h"

namespace varto::app {

std::unique_ptr<NetTable> make_net_table() { return std::make_unique<Win32NetTable>(); }

}  // namespace varto::app
