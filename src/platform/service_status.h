// Whether a Windows service is running, as the service control manager reports it
// (its state number), never from a tool's localized text.
#pragma once

#include <optional>
#include <string>

namespace varto {

class ServiceStatus {
public:
    virtual ~ServiceStatus() = default;
    // True when the service's current state is SERVICE_RUNNING, false for any other
    // state; empty when the state cannot be read (no such service, no access).
    virtual std::optional<bool> is_running(const std::string& service_name) = 0;
};

}  // namespace varto
