#include "app/uninstall_pin.h"

namespace varto::app {

bool uninstall_pin_required(const ConfigMap& data) {
    const auto enabled = data.find("app_password_enabled");
    const auto hash = data.find("app_password_hash");
    return enabled != data.end() && enabled->is_boolean() && enabled->get<bool>() && hash != data.end() &&
           hash->is_string() && !hash->get<std::string>().empty();
}

int run_uninstall_pin_mode(ConfigManager& config) {
    if (!uninstall_pin_required(config.snapshot())) return 0;
    // The PIN window is not part of this program yet: without it nobody can prove
    // they know the PIN, so the uninstaller is told to stop.
    return 1;
}

}  // namespace varto::app
