#include "platform/system.h"

#include "platform/winpath.h"

namespace varto {

std::string system32_from(const std::string& windows_dir, const std::optional<std::string>& system_root) {
    if (!windows_dir.empty()) return winpath::join(windows_dir, "System32");
    const std::string root = system_root && !system_root->empty() ? *system_root : "C:\\Windows";
    return winpath::join(root, "System32");
}

std::string data_dir_from(const std::optional<std::string>& local_app_data, const std::string& home) {
    const std::string base = local_app_data && !local_app_data->empty() ? *local_app_data : home;
    return winpath::join(base, "VartoFirewall");
}

}  // namespace varto
