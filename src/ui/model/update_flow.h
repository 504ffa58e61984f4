// The update flow on the window side: what the checking window, the header badge and
// the update dialog show, and how the dialog moves from shown to downloading to
// launching or failed. The Win32 layer draws these texts and forwards the clicks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/updater/updater.h"
#include "ui/model/pin_lock.h"  // CANCEL_BUTTON_TEXT, CANCEL_BUTTON_CHARS

namespace varto::ui {

// --- the two checks -------------------------------------------------------------------
// The background check runs once, this long after the main window was built.
inline constexpr int BACKGROUND_CHECK_DELAY_MS = 4000;

inline constexpr std::string_view CHECKING_TITLE = "Checking for Updates";
inline constexpr int CHECKING_WIDTH = 320;
inline constexpr int CHECKING_HEIGHT = 110;
// Two lines: what is being done and the running version.
std::string checking_text(std::string_view app_version);
// The manual check's answer when there is nothing newer or no answer at all.
std::string latest_version_text(std::string_view app_version);

enum class ManualAnswer { OpenDialog, LatestVersionBox };
ManualAnswer manual_check_answer(const std::optional<UpdateInfo>& found);

// The header badge: made for the first update a background check finds, at most once
// a run; later results neither add a second nor change the first.
class UpdateBadgeRule {
public:
    // True when the badge is to be made now for `found`.
    bool offer(const std::optional<UpdateInfo>& found);
    bool shown() const { return record_.has_value(); }
    // The record a click on the badge opens the dialog with.
    const std::optional<UpdateInfo>& record() const { return record_; }

private:
    std::optional<UpdateInfo> record_;
};
std::string badge_text(const UpdateInfo& info);

// --- the update dialog -----------------------------------------------------------------
inline constexpr std::string_view UPDATE_GATE_REASON = "Authorize Application Update";
inline constexpr int UPDATE_DIALOG_WIDTH = 480;
inline constexpr int UPDATE_DIALOG_HEIGHT = 320;
inline constexpr int UPDATE_HEADER_HEIGHT = 42;
inline constexpr int NOTES_LINES = 6;
inline constexpr std::size_t NOTES_SHOWN_CHARS = 400;
inline constexpr std::string_view NOTES_HEADING = "Release Notes & Changes:";
inline constexpr std::string_view INSTALL_BUTTON_TEXT = "Install Update Now";

inline constexpr std::string_view PROGRESS_READY = "Your 6-digit PIN and all firewall rules will be safely preserved.";
inline constexpr std::string_view PROGRESS_STARTED = "Downloading update package...";
inline constexpr std::string_view DOWNLOAD_COMPLETE = "Download complete! Launching upgrade...";
inline constexpr std::string_view DOWNLOAD_FAILED = "Download failed. Please check internet connection.";
inline constexpr std::string_view NO_SECURE_PAGE =
    "This release offers no installer, and its page is not a secure (https) address.";

// Shown when the release page cannot be opened without this program's elevation.
std::string release_page_text(std::string_view url);

std::string update_dialog_title(const UpdateInfo& info);
std::string update_header_text(const UpdateInfo& info);
std::string versions_line(std::string_view app_version, const UpdateInfo& info);
// The first NOTES_SHOWN_CHARS characters, and "..." when there were more.
std::string shortened_notes(std::string_view notes);

struct ProgressStep {
    int percent = 0;
    std::string label;
    bool operator==(const ProgressStep&) const = default;
};
// The bar and label for one progress report; nothing while the total is unknown (0).
std::optional<ProgressStep> progress_step(std::uint64_t downloaded, std::uint64_t total);

// The top-left corner of a window of `width` by `height` centred over the main window
// as the dashboard places its own windows: integer halves, each clamped at 0.
struct Origin {
    int x = 0;
    int y = 0;
    bool operator==(const Origin&) const = default;
};
Origin centred_origin(int owner_left, int owner_top, int owner_width, int owner_height, int width, int height);

// What "Install Update Now" does with a record.
struct InstallStep {
    enum class Kind { Download, OpenReleasePage, NoSecurePage, Ignore };
    Kind kind = Kind::Ignore;
    std::string address;
    bool operator==(const InstallStep&) const = default;
};

// The dialog's state: shown (both buttons on) -> downloading (both off) -> launching
// (the dialog closes) or failed (both on again, a retry downloads anew).
class UpdateDialogState {
public:
    enum class Phase { Shown, Downloading, Failed, Launching };

    explicit UpdateDialogState(UpdateInfo info) : info_(std::move(info)) {}

    const UpdateInfo& info() const { return info_; }
    Phase phase() const { return phase_; }
    bool buttons_enabled() const { return phase_ == Phase::Shown || phase_ == Phase::Failed; }
    const std::string& label() const { return label_; }
    int percent() const { return percent_; }

    // "Install Update Now": a download starts only with an installer address; without
    // one the release page is opened, and only when it is an https address. A click
    // while downloading or launching is ignored.
    InstallStep install_clicked();
    // A progress report of the running download; false when nothing is to be redrawn.
    bool progress(std::uint64_t downloaded, std::uint64_t total);
    // The download's end. True when the installer is to be launched now.
    bool download_finished(bool succeeded);

private:
    UpdateInfo info_;
    Phase phase_ = Phase::Shown;
    std::string label_{PROGRESS_READY};
    int percent_ = 0;
};

}  // namespace varto::ui
