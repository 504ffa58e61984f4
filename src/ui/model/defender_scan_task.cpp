#include "ui/model/defender_scan_task.h"

#include <exception>

namespace varto::ui {

std::function<void()> OpenWindowToken::guard(std::function<void()> task) const {
    return [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (alive.lock() && task) task();
    };
}

bool start_defender_scan(WorkerThreads& workers, const std::string& path, DefenderScan scan, PostToUi post,
                         const OpenWindowToken& window, std::function<void(const DefenderScanResult&)> show) {
    if (!scan || !post) return false;
    // The result cell is filled by the worker before it posts, and read only by the
    // posted task: the post orders the two.
    auto result = std::make_shared<DefenderScanResult>();
    auto deliver = window.guard([result, show = std::move(show)] {
        if (show) show(*result);
    });
    return workers.start([path, scan = std::move(scan), post = std::move(post), result, deliver = std::move(deliver)] {
        try {
            *result = scan(path);
        } catch (const std::exception& failure) {
            DefenderScanResult failed;
            failed.message = failure.what();
            *result = std::move(failed);
        }
        post(deliver);
    });
}

}  // namespace varto::ui
