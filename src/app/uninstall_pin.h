// The uninstaller's question: may Varto Firewall be removed? Exit code 0 (go on) or 1.
#pragma once

#include "core/config/config_manager.h"

namespace varto::app {

// True when the dashboard lock is on with a stored PIN record.
bool uninstall_pin_required(const ConfigMap& data);

// 0 when no PIN is set or the right PIN was entered; 1 otherwise.
int run_uninstall_pin_mode(ConfigManager& config);

}  // namespace varto::app
