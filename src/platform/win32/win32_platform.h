// Owns the real Win32 facilities and hands them out as a Platform bundle.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/win32/win32_process.h"

namespace varto {

class Win32Platform {
public:
    Win32Platform();
    // With the given socket table and service states (others in test builds), and the
    // tools it runs ending or not with this process.
    Win32Platform(std::unique_ptr<NetTable> net, ToolLifetime tools, std::unique_ptr<ServiceStatus> services);
    ~Win32Platform();
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;
    Platform& get() { return *bundle_; }

private:
    std::unique_ptr<ProcessRunner> processes_;
    std::unique_ptr<SystemInfo> system_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<DataProtector> protector_;
    std::unique_ptr<NetTable> net_;
    std::unique_ptr<ProcessTable> process_table_;
    std::unique_ptr<FirewallPolicy> firewall_policy_;
    std::unique_ptr<ProtectedFiles> protected_files_;
    std::unique_ptr<ServiceStatus> service_status_;
    std::unique_ptr<Platform> bundle_;
};

}  // namespace varto
