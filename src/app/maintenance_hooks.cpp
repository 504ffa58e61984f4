#include "app/maintenance_hooks.h"

#include <mutex>

#include "app/update_service_choice.h"
#include "core/services/updater/installer_signature.h"

namespace varto::app {

ui::MaintenanceServices make_maintenance_services(const MaintenanceParts& parts) {
    ui::MaintenanceServices services;
    services.reset_to_windows_default = [&firewall = parts.firewall] { return firewall.reset_to_windows_default(); };
    services.purge_local_logs = [&monitor = parts.monitor, &defense = parts.defense] {
        // The poll thread fills the log under the same lock, so it never sees it half-emptied.
        std::lock_guard lock(monitor.lock);
        monitor.connections_log.clear();
        defense.clear_detected_threats();
    };
    services.is_startup_enabled = [&config = parts.config] { return config.is_startup_enabled(); };
    services.set_startup = [&config = parts.config](bool enable) { return config.set_startup(enable); };

    // The check runs on a detached worker that may outlive the window and the entry:
    // it owns its client and sources.
    const UpdateEndpoint endpoint = make_update_endpoint();
    services.check_for_updates = [http = endpoint.http, sources = endpoint.sources] {
        return check_for_updates(*http, std::string(APP_VERSION), sources);
    };
    const SignatureCheck signature = authenticode_signature_check(parts.reputation);
    services.installer_destination = [&files = parts.platform.protected_files] {
        return installer_destination(files);
    };
    services.download_installer = [http = endpoint.http, signature](const std::string& url,
                                                                     const std::string& destination,
                                                                     const DownloadProgress& progress) {
        return download_installer(*http, signature, url, destination, progress);
    };
    services.launch_installer_and_exit = [&platform = parts.platform, signature](
                                             const std::string& path, std::function<void(int)> request_exit) {
        const InstallerHandOver hand_over{platform.system, platform.processes, platform.protected_files, signature,
                                          std::move(request_exit)};
        return launch_installer_and_exit(hand_over, path);
    };
    return services;
}

}  // namespace varto::app
