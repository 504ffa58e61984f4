#include "ui/model/update_flow.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "ui/model/shell_model.h"
#include "ui/model/text_cut.h"

namespace varto::ui {

std::string checking_text(std::string_view app_version) {
    return "Checking GitHub for new releases...\nCurrent Version: v" + std::string(app_version);
}

std::string latest_version_text(std::string_view app_version) {
    return "You are running the latest version!\nVarto Firewall v" + std::string(app_version) +
           " is completely up to date.";
}

ManualAnswer manual_check_answer(const std::optional<UpdateInfo>& found) {
    return found && found->has_update ? ManualAnswer::OpenDialog : ManualAnswer::LatestVersionBox;
}

bool UpdateBadgeRule::offer(const std::optional<UpdateInfo>& found) {
    if (record_ || !found || !found->has_update) return false;
    record_ = *found;
    return true;
}

std::string badge_text(const UpdateInfo& info) { return "Update: " + info.latest_version; }

std::string update_dialog_title(const UpdateInfo& info) { return "Varto Firewall Update - " + info.latest_version; }

std::string update_header_text(const UpdateInfo& info) {
    return "NEW UPDATE AVAILABLE: " + ascii_upper(info.latest_version);
}

std::string versions_line(std::string_view app_version, const UpdateInfo& info) {
    return "Current: v" + std::string(app_version) + "  ->  New Release: " + info.latest_version;
}

std::string shortened_notes(std::string_view notes) {
    const std::string_view shown = utf8_prefix(notes, NOTES_SHOWN_CHARS);
    return std::string(shown) + (shown.size() < notes.size() ? "..." : "");
}

std::optional<ProgressStep> progress_step(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    constexpr double MB = 1048576.0;
    // A server may send more than it announced; the bar stops at full.
    const std::uint64_t shown = std::min(downloaded, total);
    const int percent = static_cast<int>(static_cast<double>(shown) / static_cast<double>(total) * 100.0);
    char label[96];
    std::snprintf(label, sizeof(label), "Downloading: %d%% (%.1f MB / %.1f MB)", percent,
                  static_cast<double>(downloaded) / MB, static_cast<double>(total) / MB);
    return ProgressStep{percent, label};
}

std::string release_page_text(std::string_view url) {
    return "Open this page in your web browser to get the release:\n" + std::string(url);
}

Origin centred_origin(int owner_left, int owner_top, int owner_width, int owner_height, int width, int height) {
    return {std::max(0, owner_left + owner_width / 2 - width / 2), std::max(0, owner_top + owner_height / 2 - height / 2)};
}

InstallStep UpdateDialogState::install_clicked() {
    if (!buttons_enabled()) return {};
    if (info_.download_url) {
        phase_ = Phase::Downloading;
        label_ = std::string(PROGRESS_STARTED);
        percent_ = 0;
        return {InstallStep::Kind::Download, *info_.download_url};
    }
    // The page is opened by the elevated program through the shell: nothing but a
    // secure web address is handed over.
    if (starts_with_icase(info_.release_page, "https://"))
        return {InstallStep::Kind::OpenReleasePage, info_.release_page};
    label_ = std::string(NO_SECURE_PAGE);
    return {InstallStep::Kind::NoSecurePage, {}};
}

bool UpdateDialogState::progress(std::uint64_t downloaded, std::uint64_t total) {
    if (phase_ != Phase::Downloading) return false;
    const auto step = progress_step(downloaded, total);
    if (!step) return false;
    percent_ = step->percent;
    label_ = step->label;
    return true;
}

bool UpdateDialogState::download_finished(bool succeeded) {
    if (phase_ != Phase::Downloading) return false;
    if (succeeded) {
        phase_ = Phase::Launching;
        label_ = std::string(DOWNLOAD_COMPLETE);
        return true;
    }
    phase_ = Phase::Failed;
    label_ = std::string(DOWNLOAD_FAILED);
    return false;
}

}  // namespace varto::ui
