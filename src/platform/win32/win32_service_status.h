// ServiceStatus through the service control manager: QueryServiceStatusEx with the
// least access that reads a state (SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS), which
// an unelevated user has for the firewall service.
#pragma once

#include "platform/service_status.h"

namespace varto {

class Win32ServiceStatus final : public ServiceStatus {
public:
    std::optional<bool> is_running(const std::string& service_name) override;
};

}  // namespace varto
