// The update checker, the installer download and the hand-over to the installer.
// Plain functions without state; every outside facility is passed in, so that tests
// can point them at fakes or at a server on this machine.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/code_signature.h"
#include "platform/held_download.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/protected_files.h"
#include "platform/system.h"

namespace varto {

// Fixed on purpose: the release service sees the same agent whatever the build.
inline constexpr std::string_view UPDATER_USER_AGENT = "VartoFirewall-Updater/2.4.0";
inline constexpr std::chrono::milliseconds RELEASE_SOURCE_TIMEOUT{7000};
inline constexpr std::chrono::milliseconds WEB_VERSION_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{15000};
inline constexpr std::size_t DOWNLOAD_BLOCK_SIZE = 65536;
// A release document is a few kilobytes; a reply larger than this counts as no answer.
inline constexpr std::size_t UPDATE_REPLY_SIZE_LIMIT = 1024 * 1024;

inline constexpr std::string_view DEFAULT_ASSET_NAME = "VartoFirewall_Setup.exe";
inline constexpr std::int64_t WEB_VERSION_ASSET_SIZE = 35500000;
inline constexpr std::string_view RELEASE_NOTES_DEFAULT = "Bug fixes and security enhancements.";
inline constexpr std::string_view WEB_NOTES_DEFAULT = "Security updates and enhancements.";
inline constexpr std::string_view TEMP_DOWNLOAD_EXTENSION = ".tmp_download";
// The protected folder (ProtectedFiles::own_folder) downloads go to.
inline constexpr std::string_view UPDATE_FOLDER_NAME = "Update";
inline constexpr std::string_view CLEAN_EXIT_TEXT = "clean_exit";
inline constexpr std::array<std::string_view, 4> SILENT_INSTALLER_SWITCHES = {"/SP-", "/SILENT", "/CLOSEAPPLICATIONS",
                                                                              "/RESTARTAPPLICATIONS"};

// Where updates are looked for, all in one place.
struct UpdateSources {
    // The latest-release document of the main repository, then of the repository that
    // carries only releases (both "/releases/latest" endpoints).
    std::string primary_release;
    std::string fallback_release;
    // The "version.json" document of the program's web pages.
    std::string web_version;
    // Shown when a source names no page of its own: the main repository's release
    // list (release sources) and its main page (web version document).
    std::string release_list_page;
    std::string main_page;
    // The update service's own hosts ("name" or "name:port", lower case): an installer
    // is downloaded, and a release page opened, only from an https address on one of them.
    std::vector<std::string> hosts;
};

// True when `url` is "https://" followed by one of `hosts` (443 written out or not) and
// then "/" or nothing. An address with user information, an unusual character in its
// host part, or another scheme is never one of ours.
bool is_own_https_address(std::string_view url, const std::vector<std::string>& hosts);

// The program's own release host.
const UpdateSources& default_update_sources();

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    auto operator<=>(const Version&) const = default;
};

// "v2.5" -> 2.5.0, "2.4.0-Enterprise" -> 2.4.0, "2.4.0.9" -> 2.4.0, "" and "beta" -> 0.0.0.
// A number too large for 64 bits counts as the largest one.
Version parse_version(std::string_view text);

struct UpdateInfo {
    bool has_update = true;
    std::string current_version;
    std::string latest_version;           // as published, e.g. "v2.5.0"
    std::optional<std::string> download_url;  // none: the dialog opens release_page instead
    std::string asset_name{DEFAULT_ASSET_NAME};
    std::int64_t asset_size = 0;          // 0 when not published
    std::string release_notes;
    std::string published_at;             // empty when not published
    std::string release_page;

    bool operator==(const UpdateInfo&) const = default;
};

// Asks the primary release source, the fallback release source and the web version
// document, in that order; the first that reports a version newer than
// `current_version` wins. Nothing when none does or none answers. A source whose
// request fails in any way, throws included, or whose reply is larger than
// UPDATE_REPLY_SIZE_LIMIT, has not answered. Blocking; never throws.
std::optional<UpdateInfo> check_for_updates(HttpClient& http, const std::string& current_version,
                                            const UpdateSources& sources = default_update_sources());

// (bytes written so far, announced total or 0)
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;
// True to stop the download.
using CancelCheck = std::function<bool()>;

// What a download needs besides the address.
struct InstallerDownloadParts {
    HttpClient& http;
    HeldDownloads& files;
    CodeSignatureVerifier& signatures;
    // SHA-256 of our publisher's public key: RELEASE_SIGNER_KEY_SHA256 in the shipped program.
    std::string signer_key_sha256;
    // The update service's own hosts (UpdateSources::hosts).
    std::vector<std::string> hosts;
};

// Downloads an https address on one of the service's hosts into
// "<dest stem>.tmp_download", through a file created new and held from then on, moves
// it over `dest_path` through that handle and checks, through the same handle, that it
// carries our publisher's embedded signature. The file comes back still held, so that
// what is started is what was checked. Nothing on any failure, and then neither the
// temporary file nor a refused download is left behind. Both callbacks run on the
// calling thread. Blocking.
std::unique_ptr<HeldDownload> download_installer(const InstallerDownloadParts& parts, const std::string& download_url,
                                                 const std::string& dest_path,
                                                 const DownloadProgress& progress_callback = {},
                                                 const CancelCheck& cancel_check = {});

// The checked installer between the download (a worker) and the launch (the window
// thread); the launch takes it only for the path it was downloaded to.
class HeldInstaller {
public:
    void keep(std::unique_ptr<HeldDownload> installer);
    std::unique_ptr<HeldDownload> take(const std::string& path);

private:
    std::mutex lock_;
    std::unique_ptr<HeldDownload> installer_;
};

// Where the installer is downloaded to: "VartoFirewall_Setup.exe" in the protected
// update folder, which only SYSTEM and Administrators may change (the user's temporary
// folder would let any program of theirs swap the file the elevated program starts).
// Nothing, with the reason printed, when that folder cannot be made.
std::optional<std::string> installer_destination(ProtectedFiles& protected_files);

enum class InstallerRun { Interactive, Silent };

struct InstallerHandOver {
    SystemInfo& system;
    ProcessRunner& processes;
    // Ends the program in order with this exit code; the window supplies it (its thread
    // posts the quit), so it must be called on the window thread.
    std::function<void(int exit_code)> request_exit;
};

// Starts the installer the download checked and still holds: writes the clean-exit
// flag, starts it elevated (or, when that is refused, directly) and requests the
// program's end with exit code 0. The hold lasts until the start calls have returned,
// so nothing can change the file between its check and its start. True once the
// installer was started and the end requested; false, with the program left running,
// when it could not be started.
bool launch_installer_and_exit(const InstallerHandOver& hand_over, const HeldDownload& installer,
                               InstallerRun run = InstallerRun::Interactive);

}  // namespace varto
