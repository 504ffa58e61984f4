// Where the program reads service states, chosen when the program is built:
// VartoFirewall.exe links service_status_choice.cpp (the service control manager); a
// test build links another definition in its place.
#pragma once

#include <memory>

#include "platform/service_status.h"

namespace varto::app {

std::unique_ptr<ServiceStatus> make_service_status();

}  // namespace varto::app
