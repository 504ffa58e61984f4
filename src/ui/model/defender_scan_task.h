// The inspection dialog's Defender scan: it runs on a worker thread while the dialog
// may be closed; its result is shown on the window thread only if the dialog is still
// open then.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/defense/file_reputation.h"
#include "ui/model/monitor_feed.h"
#include "ui/model/worker_threads.h"

namespace varto::ui {

// Whether a window is still open, for work that finishes after it might have closed.
// Use on the window thread only.
class OpenWindowToken {
public:
    // `task` wrapped to do nothing once `close` was called.
    std::function<void()> guard(std::function<void()> task) const;
    void close() { alive_.reset(); }
    bool open() const { return alive_ != nullptr; }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using DefenderScan = std::function<DefenderScanResult(const std::string& path)>;

// Starts `scan(path)` on one of `workers`, whose owner's end waits for it; `show` then
// runs through `post` with the result, unless `window` was closed by then. Call on the
// window thread. False when no worker could be started (nothing will be shown).
bool start_defender_scan(WorkerThreads& workers, const std::string& path, DefenderScan scan, PostToUi post,
                         const OpenWindowToken& window, std::function<void(const DefenderScanResult&)> show);

}  // namespace varto::ui
