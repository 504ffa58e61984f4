// The bundle of OS facilities handed to core objects. Production code builds it
// from the Win32 implementations (make_win32_platform); tests build it from fakes.
#pragma once

#include "platform/dpapi.h"
#include "platform/firewall_com.h"
#include "platform/net_table.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/protected_files.h"
#include "platform/registry.h"
#include "platform/service_status.h"
#include "platform/system.h"

namespace varto {

struct Platform {
    ProcessRunner& processes;
    SystemInfo& system;
    Registry& registry;
    DataProtector& protector;
    NetTable& net;
    ProcessTable& process_table;
    // Opened on first use (FirewallPolicy::open), not when the bundle is built.
    FirewallPolicy& firewall_policy;
    ProtectedFiles& protected_files;
    ServiceStatus& service_status;
};

}  // namespace varto
