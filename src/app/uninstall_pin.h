// The uninstaller's question: may Varto Firewall be removed? Exit code 0 (go on) or 1.
#pragma once

#include "core/config/config_manager.h"

namespace varto::app {

// 0 at once when the dashboard lock is off; otherwise the stand-alone PIN window
// decides: 0 after the right PIN, 1 on Cancel or when it is closed. No mutex, no
// watchdog and no firewall change in this mode.
int run_uninstall_pin_mode(ConfigManager& config);

}  // namespace varto::app
