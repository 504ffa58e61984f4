#include "app/service_status_choice.h"

#include "platform/win32/win32_service_status.h"

namespace varto::app {

std::unique_ptr<ServiceStatus> make_service_status() { return std::make_unique<Win32ServiceStatus>(); }

}  // namespace varto::app
