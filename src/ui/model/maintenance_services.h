// What the maintenance Quick Tasks and the update flow reach of the core, handed in by
// the program's entry as plain functions. Every hook may be left empty: the action it
// serves then does nothing (a check finds nothing, a download fails).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/services/updater/updater.h"

namespace varto::ui {

struct MaintenanceServices {
    // FirewallManager::reset_to_windows_default(): true when the default policy was set.
    std::function<bool()> reset_to_windows_default;
    // Empties the monitor's connection log (under its lock) and the recent threats.
    std::function<void()> purge_local_logs;
    // ConfigManager::is_startup_enabled() and set_startup(enable).
    std::function<bool()> is_startup_enabled;
    std::function<bool(bool enable)> set_startup;

    // check_for_updates(APP_VERSION) against the build's update service. Blocking; runs
    // on a worker the window's end waits for.
    std::function<std::optional<UpdateInfo>()> check_for_updates;
    // Where the installer goes (installer_destination); nothing when no folder for it.
    std::function<std::optional<std::string>()> installer_destination;
    // download_installer(url, destination, progress, cancel) with the signature check.
    // Blocking, on a worker; the progress and the cancel check run on that worker.
    std::function<bool(const std::string& url, const std::string& destination, const DownloadProgress& progress,
                       const CancelCheck& cancel)>
        download_installer;
    // launch_installer_and_exit(path) on the window thread; `request_exit` ends the
    // window's event loop. Returns only when the installer could not be started.
    std::function<bool(const std::string& path, std::function<void(int exit_code)> request_exit)>
        launch_installer_and_exit;
};

}  // namespace varto::ui
