// ServiceStatus over the simulated machine's service table ("services" in the state
// file, as the sc and net stand-ins keep it): what QueryServiceStatusEx would report.
// Each call is one locked read of the state.
#pragma once

#include "platform/service_status.h"

namespace winsim {

class SimServiceStatus final : public varto::ServiceStatus {
public:
    std::optional<bool> is_running(const std::string& service_name) override;
};

}  // namespace winsim
