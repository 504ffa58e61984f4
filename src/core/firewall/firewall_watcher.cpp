#include "core/firewall/firewall_watcher.h"

#include <exception>

#include "platform/diagnostics.h"

namespace varto {

std::string firewall_as_set_text(const WatchStatus& status) {
    std::string text = status.restored == 0 ? "matches the mode"
                                            : std::to_string(status.restored) +
                                                  (status.restored == 1 ? " difference" : " differences") +
                                                  " found and restored since start";
    if (!status.stopped.empty()) {
        text += "; not restored any more:";
        for (std::size_t i = 0; i < status.stopped.size(); ++i) text += (i == 0 ? " " : ", ") + status.stopped[i];
    }
    return text;
}

FirewallWatcher::FirewallWatcher(FirewallStore& store, WatchedFirewall& firewall, Clock& clock, WatchReports reports)
    : store_(store), firewall_(firewall), clock_(clock), reports_(std::move(reports)) {}

FirewallWatcher::~FirewallWatcher() { stop(); }

void FirewallWatcher::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void FirewallWatcher::stop() {
    store_.stop();
    if (thread_.joinable()) thread_.join();
}

WatchStatus FirewallWatcher::status() const {
    std::lock_guard lock(mutex_);
    return {restored_, limit_.stopped_items()};
}

bool FirewallWatcher::wait_for_quiet() {
    for (;;) {
        switch (store_.wait_for_change(WATCH_QUIET_TIME)) {
            case StoreWait::Quiet: return true;
            case StoreWait::Stopped: return false;
            case StoreWait::Changed: break;
        }
    }
}

void FirewallWatcher::run() {
    try {
        for (;;) {
            if (store_.wait_for_change(std::nullopt) != StoreWait::Changed) return;
            // A change of ours still running (its netsh processes may leave gaps longer
            // than the quiet time) is waited out, quiet spell by quiet spell.
            do {
                if (!wait_for_quiet()) return;
            } while (!check_now());
        }
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] firewall watcher: " << e.what();
    }
}

bool FirewallWatcher::check_now() {
    const OwnChangeStamp before = firewall_.own_change_stamp();
    if (before.running) return false;
    const FirewallExpectation expected = firewall_.expectation();
    const std::optional<FirewallStoreContents> contents = store_.read();
    if (!contents) return true;
    const std::vector<Finding> findings = compare_firewall(expected, read_stored_firewall(*contents));
    if (firewall_.own_change_stamp() != before) return false;

    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        if (!have_epoch_ || expected.epoch != epoch_) {
            // A mode applied (again): whatever we had stopped restoring is ours again.
            limit_.reset();
            reported_foreign_.clear();
            epoch_ = expected.epoch;
            have_epoch_ = true;
        }
    }
    std::set<std::string> foreign_now;
    for (const Finding& finding : findings) {
        const std::string item = finding_item(finding);
        if (finding.kind == FindingKind::ForeignAllow) {
            foreign_now.insert(item);
            std::lock_guard lock(mutex_);
            if (reported_foreign_.insert(item).second) lines.push_back(finding_line(finding, FindingOutcome::Reported));
            continue;
        }
        RestoreDecision decision;
        {
            std::lock_guard lock(mutex_);
            decision = limit_.note_change(item, clock_.now());
        }
        if (decision == RestoreDecision::Stopped) continue;
        if (decision == RestoreDecision::StopNow) {
            lines.push_back(stopped_restoring_line(finding));
            continue;
        }
        const bool restored = firewall_.restore(finding, expected.epoch);
        if (restored) {
            std::lock_guard lock(mutex_);
            ++restored_;
        }
        lines.push_back(finding_line(finding, restored ? FindingOutcome::Restored : FindingOutcome::RestoreFailed));
    }
    {
        // A foreign rule that went and comes back is news again.
        std::lock_guard lock(mutex_);
        std::erase_if(reported_foreign_, [&](const std::string& item) { return foreign_now.count(item) == 0; });
    }
    if (!lines.empty() && reports_.burst) reports_.burst(lines);
    return true;
}

}  // namespace varto
