#include "ui/model/update_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui/model/ui_task_queue.h"
#include "ui/model/update_workers.h"

namespace varto::ui {
namespace {

using namespace std::chrono_literals;

UpdateInfo release(std::string version, std::optional<std::string> url = "https://h.example/Setup.exe",
                   std::string page = "https://h.example/releases/v2.5.0") {
    UpdateInfo info;
    info.current_version = "2.4.0-Enterprise";
    info.latest_version = std::move(version);
    info.download_url = std::move(url);
    info.release_page = std::move(page);
    info.release_notes = "Fixes.";
    return info;
}

TEST(UpdateTexts, WindowsAndBoxes) {
    const UpdateInfo info = release("v2.5.0-beta");
    EXPECT_EQ(checking_text("2.4.0-Enterprise"), "Checking GitHub for new releases...\nCurrent Version: v2.4.0-Enterprise");
    EXPECT_EQ(latest_version_text("2.4.0-Enterprise"),
              "You are running the latest version!\nVarto Firewall v2.4.0-Enterprise is completely up to date.");
    EXPECT_EQ(badge_text(info), "Update: v2.5.0-beta");
    EXPECT_EQ(update_dialog_title(info), "Varto Firewall Update - v2.5.0-beta");
    EXPECT_EQ(update_header_text(info), "NEW UPDATE AVAILABLE: V2.5.0-BETA");
    EXPECT_EQ(versions_line("2.4.0-Enterprise", info), "Current: v2.4.0-Enterprise  ->  New Release: v2.5.0-beta");
}

TEST(UpdateTexts, ManualCheckOpensTheDialogOnlyForAnUpdate) {
    UpdateInfo no_update = release("v2.5.0");
    no_update.has_update = false;
    EXPECT_EQ(manual_check_answer(release("v2.5.0")), ManualAnswer::OpenDialog);
    EXPECT_EQ(manual_check_answer(no_update), ManualAnswer::LatestVersionBox);
    // An unreachable service gives no record: the same box.
    EXPECT_EQ(manual_check_answer(std::nullopt), ManualAnswer::LatestVersionBox);
}

TEST(UpdateBadge, MadeOnceForTheFirstUpdateFound) {
    UpdateBadgeRule badge;
    EXPECT_FALSE(badge.offer(std::nullopt)) << "no update, no badge";
    EXPECT_FALSE(badge.shown());
    EXPECT_TRUE(badge.offer(release("v2.5.0")));
    EXPECT_FALSE(badge.offer(release("v2.6.0"))) << "a later result adds no second badge";
    ASSERT_TRUE(badge.record());
    EXPECT_EQ(badge.record()->latest_version, "v2.5.0") << "nor changes the first";
}

TEST(UpdateTexts, NotesAreShortenedAfterFourHundredCharacters) {
    const std::string four_hundred(400, 'a');
    // Two bytes a character: cut by characters, never inside one.
    std::string wide_chars;
    for (int i = 0; i < 401; ++i) wide_chars += "\xC3\xA9";
    struct Case {
        std::string name;
        std::string notes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"exactly 400", four_hundred, four_hundred},
        {"401", four_hundred + "b", four_hundred + "..."},
        {"401 two-byte characters", wide_chars, wide_chars.substr(0, 800) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortened_notes(c.notes), c.shown);
    }
}

TEST(UpdateProgress, LabelAndBarOnlyWithAKnownTotal) {
    constexpr std::uint64_t MB = 1048576;
    struct Case {
        std::uint64_t downloaded, total;
        std::optional<ProgressStep> step;
    };
    const std::vector<Case> cases = {
        {65536, 0, std::nullopt},
        {0, 20 * MB, ProgressStep{0, "Downloading: 0% (0.0 MB / 20.0 MB)"}},
        {10 * MB + MB / 4, 20 * MB, ProgressStep{51, "Downloading: 51% (10.2 MB / 20.0 MB)"}},
        {20 * MB - 1, 20 * MB, ProgressStep{99, "Downloading: 99% (20.0 MB / 20.0 MB)"}},
        {35500000, 35500000, ProgressStep{100, "Downloading: 100% (33.9 MB / 33.9 MB)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloaded) + " of " + std::to_string(c.total));
        EXPECT_EQ(progress_step(c.downloaded, c.total), c.step);
    }
}

TEST(UpdatePlacement, CentredOverTheMainWindowAndNeverOffScreen) {
    EXPECT_EQ(centred_origin(100, 50, 860, 600, 480, 320), (Origin{100 + 430 - 240, 50 + 300 - 160}));
    EXPECT_EQ(centred_origin(10, 20, 861, 601, 320, 110), (Origin{10 + 430 - 160, 20 + 300 - 55}));
    EXPECT_EQ(centred_origin(-900, -400, 860, 600, 480, 320), (Origin{0, 0}));
}

TEST(UpdateDialogState, InstallChoosesDownloadOrASecurePage) {
    using Kind = InstallStep::Kind;
    struct Case {
        std::string name;
        UpdateInfo info;
        InstallStep step;
        UpdateDialogState::Phase phase;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"installer", release("v2.5.0"), {Kind::Download, "https://h.example/Setup.exe"},
         UpdateDialogState::Phase::Downloading, "Downloading update package..."},
        {"no installer, https page", release("v2.5.0", std::nullopt, "HTTPS://h.example/r"),
         {Kind::OpenReleasePage, "HTTPS://h.example/r"}, UpdateDialogState::Phase::Shown,
         std::string(PROGRESS_READY)},
        {"no installer, plain http page", release("v2.5.0", std::nullopt, "http://h.example/r"),
         {Kind::NoSecurePage, ""}, UpdateDialogState::Phase::Shown, std::string(NO_SECURE_PAGE)},
        {"no installer, a program as the page", release("v2.5.0", std::nullopt, "C:\\Windows\\evil.exe"),
         {Kind::NoSecurePage, ""}, UpdateDialogState::Phase::Shown, std::string(NO_SECURE_PAGE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateDialogState state(c.info);
        EXPECT_EQ(state.label(), PROGRESS_READY);
        EXPECT_EQ(state.install_clicked(), c.step);
        EXPECT_EQ(state.phase(), c.phase);
        EXPECT_EQ(state.label(), c.label);
        EXPECT_EQ(state.buttons_enabled(), c.phase != UpdateDialogState::Phase::Downloading);
    }
}

TEST(UpdateDialogState, DownloadRunsToLaunchOrToARetry) {
    UpdateDialogState state(release("v2.5.0"));
    EXPECT_FALSE(state.progress(10, 100)) << "no download yet";
    ASSERT_EQ(state.install_clicked().kind, InstallStep::Kind::Download);
    EXPECT_EQ(state.install_clicked(), InstallStep{}) << "a click while downloading is ignored";
    EXPECT_FALSE(state.progress(65536, 0)) << "unknown total: the label stays";
    EXPECT_EQ(state.label(), "Downloading update package...");
    EXPECT_EQ(state.percent(), 0);
    EXPECT_TRUE(state.progress(50, 100));
    EXPECT_EQ(state.percent(), 50);

    EXPECT_FALSE(state.download_finished(false));
    EXPECT_EQ(state.phase(), UpdateDialogState::Phase::Failed);
    EXPECT_TRUE(state.buttons_enabled());
    EXPECT_EQ(state.label(), "Download failed. Please check internet connection.");

    // The retry downloads again.
    ASSERT_EQ(state.install_clicked().kind, InstallStep::Kind::Download);
    EXPECT_EQ(state.percent(), 0);
    EXPECT_FALSE(state.buttons_enabled());
    EXPECT_TRUE(state.download_finished(true));
    EXPECT_EQ(state.phase(), UpdateDialogState::Phase::Launching);
    EXPECT_EQ(state.label(), "Download complete! Launching upgrade...");
    EXPECT_FALSE(state.download_finished(true)) << "launched once only";
}

// The window thread's queue, with a wait for the workers' posts.
class WindowQueue {
public:
    PostToUi post() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            const bool queued = queue_.push(std::move(task)).has_value();
            ++posts_;
            posted_.notify_all();
            return queued;
        };
    }
    bool wait_for_posts(int count) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, 10s, [&] { return posts_ >= count; });
    }
    void run_pending() { queue_.run_pending(); }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    UiTaskQueue queue_;
    int posts_ = 0;
};

TEST(UpdateWorkers, CheckAnswersOnTheWindowThread) {
    struct Case {
        std::string name;
        UpdateCheck check;
        std::optional<std::string> answered;
    };
    const std::vector<Case> cases = {
        {"update", [] { return std::optional<UpdateInfo>(release("v2.5.0")); }, "v2.5.0"},
        {"nothing newer", [] { return std::optional<UpdateInfo>(); }, std::nullopt},
        {"check throws", []() -> std::optional<UpdateInfo> { throw std::runtime_error("no network"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowQueue queue;
        OpenWindowToken window;
        bool called = false;
        std::optional<std::string> answered;
        WorkerThreads workers;
        start_update_check(workers, c.check, queue.post(), window, [&](std::optional<UpdateInfo> found) {
            called = true;
            if (found) answered = found->latest_version;
        });
        ASSERT_TRUE(queue.wait_for_posts(1));
        EXPECT_FALSE(called) << "answered on the worker";
        queue.run_pending();
        EXPECT_TRUE(called);
        EXPECT_EQ(answered, c.answered);
    }
}

TEST(UpdateWorkers, CheckAnswerForAClosedWindowIsDropped) {
    WindowQueue queue;
    OpenWindowToken window;
    bool called = false;
    WorkerThreads workers;
    start_update_check(workers, [] { return std::optional<UpdateInfo>(release("v2.5.0")); }, queue.post(), window,
                       [&](std::optional<UpdateInfo>) { called = true; });
    window.close();
    ASSERT_TRUE(queue.wait_for_posts(1));
    queue.run_pending();
    EXPECT_FALSE(called);
}

TEST(UpdateWorkers, DownloadReportsProgressAndItsEndOnlyWhileTheDialogIsOpen) {
    struct Case {
        std::string name;
        InstallerDownload download;
        bool close_first;
        int posts;
        std::vector<std::string> seen;
    };
    const InstallerDownload two_blocks = [](const std::string& url, const std::string& destination,
                                            const DownloadProgress& progress, const CancelCheck&) {
        progress(65536, 131072);
        progress(131072, 131072);
        return url == "https://h.example/Setup.exe" && destination == "C:\\Update\\VartoFirewall_Setup.exe";
    };
    const InstallerDownload throws = [](const std::string&, const std::string&, const DownloadProgress&,
                                        const CancelCheck&) -> bool {
        throw std::runtime_error("disk full");
    };
    const std::vector<Case> cases = {
        {"open", two_blocks, false, 3, {"65536/131072", "131072/131072", "end true"}},
        // Closing the dialog drops everything, the launch included.
        {"closed during the download", two_blocks, true, 3, {}},
        {"download throws", throws, false, 1, {"end false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowQueue queue;
        OpenWindowToken dialog;
        std::vector<std::string> seen;
        WorkerThreads workers;
        start_installer_download(
            workers, "https://h.example/Setup.exe", "C:\\Update\\VartoFirewall_Setup.exe", c.download, queue.post(), dialog,
            {[&](std::uint64_t downloaded, std::uint64_t total) {
                 seen.push_back(std::to_string(downloaded) + "/" + std::to_string(total));
             },
             [&](bool succeeded) { seen.push_back(succeeded ? "end true" : "end false"); }});
        if (c.close_first) dialog.close();
        ASSERT_TRUE(queue.wait_for_posts(c.posts));
        EXPECT_TRUE(seen.empty()) << "reported on the worker";
        queue.run_pending();
        EXPECT_EQ(seen, c.seen);
    }
}

// The window ends while a download runs: the download is told to stop, and the end
// waits for it, so nothing it uses is gone while it runs.
TEST(UpdateWorkers, TheOwnersEndCancelsARunningDownloadAndWaitsForIt) {
    WindowQueue queue;
    OpenWindowToken dialog;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> returned{false};
    auto connection = std::make_unique<int>(0);  // what the download uses
    const InstallerDownload endless = [&, used = connection.get()](const std::string&, const std::string&,
                                                                  const DownloadProgress& progress,
                                                                  const CancelCheck& cancel) {
        // Bounded, so that a download nobody cancels fails the test instead of hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            ++*used;
            if (*used == 1) progress(1, 100);
            if (cancel && cancel()) {
                cancelled = true;
                break;
            }
            std::this_thread::yield();
        }
        returned = true;
        return false;
    };
    {
        WorkerThreads workers;
        start_installer_download(workers, "https://h.example/Setup.exe", "C:\\Update\\Setup.exe", endless,
                                 queue.post(), dialog, {[](std::uint64_t, std::uint64_t) {}, [](bool) {}});
        ASSERT_TRUE(queue.wait_for_posts(1));  // under way
        dialog.close();
    }
    EXPECT_TRUE(returned) << "the owner's end did not wait for the download";
    EXPECT_TRUE(cancelled) << "the download was not told to stop";
    connection.reset();
}

}  // namespace
}  // namespace varto::ui
