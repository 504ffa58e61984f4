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

    // An elevated program starts the installer itself: it then runs elevated with the
    // small environment of system values, not with the environment the user gave this
    // program, which the shell's "runas" verb would pass on. The verb (no owner window,
    // the normal show command) asks for elevation when this run has none, and is the
    // fallback when the direct start fails; when the user declines its prompt the
    // installer is started directly (it may ask for elevation itself).
    const auto start_directly = [&] {
        return hand_over.processes.start_detached(installer_path, switches, DETACHED_PROCESS_FLAG);
    };
    const auto start_through_shell = [&] { return hand_over.system.restart_elevated(installer_path, parameters); };
    const bool started = hand_over.system.is_user_an_admin() ? start_directly() || start_through_shell()
                                                             : start_through_shell() || start_directly();
    if (!started) return refuse("the system could not start " + installer_path);
    if (hand_over.request_exit) hand_over.request_exit(0);
    return true;
}

}  // namespace varto
