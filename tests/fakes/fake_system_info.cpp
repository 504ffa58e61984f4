#include "fakes/fake_system_info.h"

namespace varto::testing {

bool FakeSystemInfo::restart_elevated(const std::string& exe, const std::string& parameters) {
    std::lock_guard lock(mutex_);
    elevation_requests.emplace_back(exe, parameters);
    return elevation_accepted;
}

std::string FakeSystemInfo::known_folder(KnownFolder which) {
    std::lock_guard lock(mutex_);
    const auto it = folders.find(which);
    return it == folders.end() ? std::string() : it->second;
}

std::optional<std::string> FakeSystemInfo::get_env(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

}  // namespace varto::testing
