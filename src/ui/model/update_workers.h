// The update flow's worker threads: the update checks and the installer download run
// on workers of their owner, whose end cancels the download and waits for both, and
// hand every result and progress step to the window thread through `post`. Results
// for a window that has closed by then are dropped there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/services/updater/updater.h"
#include "ui/model/defender_scan_task.h"
#include "ui/model/monitor_feed.h"
#include "ui/model/worker_threads.h"

namespace varto::ui {

using UpdateCheck = std::function<std::optional<UpdateInfo>()>;

// Runs `check` on a worker and `answer` with its result through `post`, unless `window`
// was closed by then. A check that throws counts as no answer.
void start_update_check(WorkerThreads& workers, UpdateCheck check, PostToUi post, const OpenWindowToken& window,
                        std::function<void(std::optional<UpdateInfo>)> answer);

// download_installer(url, destination, progress, cancel): `cancel` turns true once the
// owner of the download's worker is ending.
using InstallerDownload = std::function<bool(const std::string& url, const std::string& destination,
                                             const DownloadProgress& progress, const CancelCheck& cancel)>;

struct DownloadEvents {
    std::function<void(std::uint64_t downloaded, std::uint64_t total)> progress;
    std::function<void(bool succeeded)> finished;
};

// Runs `download(url, destination, ...)` on one of `workers`, cancelled when their owner
// ends. Each progress report and the end reach `events` through `post`, unless `window`
// was closed by then; a download that throws has failed.
void start_installer_download(WorkerThreads& workers, const std::string& url, const std::string& destination,
                              InstallerDownload download, PostToUi post, const OpenWindowToken& window,
                              DownloadEvents events);

}  // namespace varto::ui
