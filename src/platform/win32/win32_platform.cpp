#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_dpapi.h"
#include "platform/win32/win32_firewall_com.h"
#include "platform/win32/win32_net_table.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_process_table.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_service_status.h"
#include "platform/win32/win32_system.h"

namespace varto {

Win32Platform::Win32Platform()
    : Win32Platform(std::make_unique<Win32NetTable>(), ToolLifetime::Independent, std::make_unique<Win32ServiceStatus>()) {}

Win32Platform::Win32Platform(std::unique_ptr<NetTable> net, ToolLifetime tools, std::unique_ptr<ServiceStatus> services)
    : processes_(std::make_unique<Win32ProcessRunner>(tools)),
      system_(std::make_unique<Win32SystemInfo>()),
      registry_(std::make_unique<Win32Registry>()),
      protector_(std::make_unique<Win32DataProtector>()),
      net_(std::move(net)),
      process_table_(std::make_unique<Win32ProcessTable>()),
      firewall_policy_(std::make_unique<Win32FirewallPolicy>()),
      protected_files_(std::make_unique<Win32ProtectedFiles>()),
      service_status_(std::move(services)),
      bundle_(std::make_unique<Platform>(Platform{*processes_, *system_, *registry_, *protector_, *net_,
                                                  *process_table_, *firewall_policy_, *protected_files_,
                                                  *service_status_})) {}

Win32Platform::~Win32Platform() = default;

}  // namespace varto
