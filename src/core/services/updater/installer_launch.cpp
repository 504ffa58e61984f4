// The hand-over to a downloaded installer, still held since its check: mark the coming
// end as orderly, start the installer elevated, and end the program.
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/config/config_manager.h"
#include "core/services/updater/updater.h"
#include "core/startup/clean_exit_flag.h"
#include "platform/diagnostics.h"

namespace varto {
namespace {

// So that the watchdog treats the end as orderly and does not start the program
// again under the installer. A failure only costs that restart, so it is ignored.
void write_clean_exit_flag(const std::string& data_dir) { (void)startup::write_clean_exit_flag(data_dir); }

bool refuse(const std::string& why) {
    diagnostics::line() << "[ERROR] Failed to spawn installer: " << why;
    return false;
}

}  // namespace

std::optional<std::string> installer_destination(ProtectedFiles& protected_files) {
    const FolderResult folder = protected_files.own_folder(std::string(UPDATE_FOLDER_NAME));
    if (!folder.path) {
        diagnostics::line() << "[ERROR] download_installer: no folder for the download: " << folder.error;
        return std::nullopt;
    }
    return path_to_utf8(path_from_utf8(*folder.path) / std::string(DEFAULT_ASSET_NAME));
}

bool launch_installer_and_exit(const InstallerHandOver& hand_over, const HeldDownload& installer, InstallerRun run) {
    // `installer` stays held (read-only sharing) until this function returns, after the
    // start calls: the file the download checked is the file the system starts.
    const std::string& installer_path = installer.path();
    write_clean_exit_flag(hand_over.system.data_dir());

    std::vector<std::string> switches;
    std::string parameters;
    if (run == InstallerRun::Silent) {
        for (const std::string_view item : SILENT_INSTALLER_SWITCHES) {
            switches.emplace_back(item);
            if (!parameters.empty()) parameters += ' ';
            parameters += item;
        }
    }

    // The shell's "runas" verb with no owner window and the normal show command; it
    // fails when the user declines the elevation prompt, and then the installer is
    // started directly (it may ask for elevation itself).
    if (!hand_over.system.restart_elevated(installer_path, parameters) &&
        !hand_over.processes.start_detached(installer_path, switches, DETACHED_PROCESS_FLAG)) {
        return refuse("the system could not start " + installer_path);
    }
    if (hand_over.request_exit) hand_over.request_exit(0);
    return true;
}

}  // namespace varto
