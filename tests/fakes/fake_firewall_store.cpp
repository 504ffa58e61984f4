/*
 * Plays a firewall store whose watcher sleeps on a condition variable until the test announces a
 * change, stops it, or the limit passes.
 */
#include "fakes/fake_firewall_store.h"

namespace varto::testing {

std::optional<FirewallStoreContents> FakeFirewallStore::read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    return contents_;
}

StoreWait FakeFirewallStore::wait_for_change(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    // Testing state rather than the notification itself means a change announced before the wait
    // began is not lost.
    const auto ready = [this] { return stopped_ || pending_changes_ > 0; };
    if (limit) {
        changed_.wait_for(lock, *limit, ready);
    } else {
        changed_.wait(lock, ready);
    }
    ++wake_ups_;
    // Stopping outranks pending changes and is never reset, so later waits return at once.
    if (stopped_) return StoreWait::Stopped;
    if (pending_changes_ == 0) return StoreWait::Quiet;
    // Several changes before one wait merge into a single Changed.
    pending_changes_ = 0;
    return StoreWait::Changed;
}

void FakeFirewallStore::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void FakeFirewallStore::set_contents(FirewallStoreContents contents) {
    {
        std::lock_guard lock(mutex_);
        contents_ = std::move(contents);
        ++pending_changes_;
    }
    changed_.notify_all();
}

int FakeFirewallStore::wake_ups() const {
    std::lock_guard lock(mutex_);
    return wake_ups_;
}

int FakeFirewallStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace varto::testing
