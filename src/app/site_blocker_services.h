// What the site blocker view reaches of the hosts-file blocker.
#pragma once

#include "platform/process.h"
#include "platform/system.h"
#include "ui/model/app_services.h"

namespace varto::app {

// Fills apply_blocks, remove_all_blocks and flush_dns. The view calls them on detached
// workers that may still run while the program ends, so each hook shares the ownership
// of the blocker (and of the file system it writes through) with the others; `processes`
// and `system` must live as long as the process.
void fill_site_blocker_services(ui::AppServices& services, ProcessRunner& processes, SystemInfo& system);

}  // namespace varto::app
