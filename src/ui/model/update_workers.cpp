#include "ui/model/update_workers.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/diagnostics.h"

namespace varto::ui {

void start_update_check(WorkerThreads& workers, UpdateCheck check, PostToUi post, const OpenWindowToken& window,
                        std::function<void(std::optional<UpdateInfo>)> answer) {
    if (!post) return;
    // Filled by the worker before it posts, read only by the posted task: the post
    // orders the two.
    auto found = std::make_shared<std::optional<UpdateInfo>>();
    auto deliver = window.guard([found, answer = std::move(answer)] {
        if (answer) answer(*found);
    });
    const bool started = workers.start([check = std::move(check), post = std::move(post), found, deliver] {
        try {
            if (check) *found = check();
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] update check: " << failure.what();
        } catch (...) {
            diagnostics::line() << "[WARN] update check: unknown failure";
        }
        post(deliver);
    });
    // No worker: the answer is that nothing was found.
    if (!started) post(deliver);
}

void start_installer_download(WorkerThreads& workers, const std::string& url, const std::string& destination,
                              InstallerDownload download, PostToUi post, const OpenWindowToken& window,
                              DownloadEvents events) {
    if (!post) return;
    // The guarded tasks are made here, on the window thread, and hold the dialog only
    // weakly: once it is closed they run empty. Each progress task shows the oldest
    // report not yet shown, so the reports arrive whole and in order.
    struct Figures {
        std::mutex lock;
        std::deque<std::pair<std::uint64_t, std::uint64_t>> reports;
        bool succeeded = false;
    };
    auto figures = std::make_shared<Figures>();
    auto show_progress = window.guard([figures, progress = std::move(events.progress)] {
        std::pair<std::uint64_t, std::uint64_t> report;
        {
            std::lock_guard lock(figures->lock);
            if (figures->reports.empty()) return;
            report = figures->reports.front();
            figures->reports.pop_front();
        }
        if (progress) progress(report.first, report.second);
    });
    auto show_end = window.guard([figures, finished = std::move(events.finished)] {
        bool succeeded = false;
        {
            std::lock_guard lock(figures->lock);
            succeeded = figures->succeeded;
        }
        if (finished) finished(succeeded);
    });
    const CancelCheck cancel = [&workers] { return workers.stopping(); };
    const bool started = workers.start([url, destination, download = std::move(download), post, figures, cancel,
                                        show_progress = std::move(show_progress), show_end] {
        const DownloadProgress report = [&](std::uint64_t downloaded, std::uint64_t total) {
            {
                std::lock_guard lock(figures->lock);
                figures->reports.emplace_back(downloaded, total);
            }
            post(show_progress);
        };
        bool succeeded = false;
        try {
            succeeded = download && download(url, destination, report, cancel);
        } catch (const std::exception& failure) {
            diagnostics::line() << "[ERROR] download_installer: " << failure.what();
        } catch (...) {
            diagnostics::line() << "[ERROR] download_installer: unknown failure";
        }
        {
            std::lock_guard lock(figures->lock);
            figures->succeeded = succeeded;
        }
        post(show_end);
    });
    // No worker: the download has failed.
    if (!started) post(show_end);
}

}  // namespace varto::ui
