#include "app/site_blocker_services.h"

#include <memory>

#include "core/services/url_blocker/url_blocker.h"
#include "platform/files.h"

namespace varto::app {
namespace {

struct HostsBlocker {
    HostsBlocker(ProcessRunner& processes, SystemInfo& system) : blocker(processes, system, file_system) {}
    files::NativeFileSystem file_system;
    UrlBlocker blocker;
};

}  // namespace

void fill_site_blocker_services(ui::AppServices& services, ProcessRunner& processes, SystemInfo& system) {
    const auto hosts = std::make_shared<HostsBlocker>(processes, system);
    services.apply_blocks = [hosts](const std::vector<std::string>& domains, const std::vector<std::string>& keywords) {
        return hosts->blocker.apply_blocks(domains, keywords);
    };
    services.remove_all_blocks = [hosts] { return hosts->blocker.remove_all_blocks(); };
    services.flush_dns = [hosts] { hosts->blocker.flush_dns(); };
}

}  // namespace varto::app
