#include "app/maintenance_hooks.h"

#include <mutex>

#include "app/update_service_choice.h"
#include "platform/diagnostics.h"
#include "platform/win32/win32_code_signature.h"
#include "platform/win32/win32_held_download.h"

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
    services.installer_destination = [&files = parts.platform.protected_files] {
        return installer_destination(files);
    };
    // The download runs on a worker and the launch on the window thread; the checked
    // installer passes between them still held. The shared parts outlive both.
    struct DownloadShared {
        Win32HeldDownloads files;
        Win32CodeSignatureVerifier signatures;
        HeldInstaller ready;
    };
    auto shared = std::make_shared<DownloadShared>();
    services.download_installer = [endpoint, shared](const std::string& url, const std::string& destination,
                                                     const DownloadProgress& progress, const CancelCheck& cancel) {
        const InstallerDownloadParts download{*endpoint.http, shared->files, shared->signatures,
                                              endpoint.signer_key_sha256, endpoint.sources.hosts};
        std::unique_ptr<HeldDownload> installer = download_installer(download, url, destination, progress, cancel);
        const bool kept = installer != nullptr;
        shared->ready.keep(std::move(installer));
        return kept;
    };
    services.launch_installer_and_exit = [&platform = parts.platform, shared](const std::string& path,
                                                                              std::function<void(int)> request_exit) {
        const std::unique_ptr<HeldDownload> installer = shared->ready.take(path);
        if (!installer) {
            diagnostics::line() << "[ERROR] Failed to spawn installer: " << path << " is not a checked download";
            return false;
        }
        const InstallerHandOver hand_over{platform.system, platform.processes, std::move(request_exit)};
        return launch_installer_and_exit(hand_over, *installer);
    };
    return services;
}

}  // namespace varto::app
