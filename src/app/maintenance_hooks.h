// What the maintenance Quick Tasks and the update flow reach of the core, wired by the
// entry.
#pragma once

#include "core/config/config_manager.h"
#include "core/defense/tamper_defense.h"
#include "core/firewall/firewall_manager.h"
#include "core/monitor/traffic_monitor.h"
#include "platform/platform.h"
#include "ui/model/maintenance_services.h"

namespace varto::app {

struct MaintenanceParts {
    Platform& platform;
    ConfigManager& config;
    FirewallManager& firewall;
    TrafficMonitor& monitor;
    AdvancedTamperDefense& defense;
};

// Every part must outlive the window.
ui::MaintenanceServices make_maintenance_services(const MaintenanceParts& parts);

}  // namespace varto::app
