#include "platform/system.h"

#include "platform/winpath.h"

namespace varto {

std::string windows_folder(SystemInfo& system) { return windows_dir_or_default(system.known_folder(KnownFolder::Windows)); }

std::string windows_dir_or_default(const std::string& reported) {
    return reported.empty() ? std::string(DEFAULT_WINDOWS_DIR) : reported;
}

std::string data_dir_from(const std::optional<std::string>& local_app_data, const std::string& home) {
    const std::string base = local_app_data && !local_app_data->empty() ? *local_app_data : home;
    return winpath::join(base, "VartoFirewall");
}

}  // namespace varto
