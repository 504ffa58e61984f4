// The simulated service table shared by the sc and net stand-ins.
#pragma once

#include <optional>
#include <string>

#include "common/state.h"

namespace winsim {

// Windows error codes both tools report.
constexpr int ERROR_SERVICE_ALREADY_RUNNING_CODE = 1056;
constexpr int ERROR_SERVICE_DISABLED_CODE = 1058;
constexpr int ERROR_SERVICE_DOES_NOT_EXIST_CODE = 1060;
constexpr int ERROR_SERVICE_NOT_ACTIVE_CODE = 1062;

// The state's own spelling of a service name; Windows compares them without case.
std::optional<std::string> find_service(const Json& state, const std::string& name);
bool is_running(const Json& state, const std::string& key);
bool is_disabled(const Json& state, const std::string& key);
void set_running(Json& state, const std::string& key, bool running);
// The name net.exe prints: the display name where the stand-in knows it.
std::string display_name(const std::string& key);

}  // namespace winsim
