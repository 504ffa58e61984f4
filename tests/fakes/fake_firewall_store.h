// FirewallStore for tests: contents set by the test, changes announced by the test,
// and a count of how often a waiting caller was woken.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/firewall_store.h"

namespace varto::testing {

class FakeFirewallStore : public FirewallStore {
public:
    std::optional<FirewallStoreContents> read() override;
    StoreWait wait_for_change(std::optional<std::chrono::milliseconds> limit) override;
    void stop() override;

    // Replaces what read() gives and announces a change.
    void set_contents(FirewallStoreContents contents);
    // How many times wait_for_change returned.
    int wake_ups() const;
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    FirewallStoreContents contents_;
    int pending_changes_ = 0;
    bool stopped_ = false;
    int wake_ups_ = 0;
    int reads_ = 0;
};

}  // namespace varto::testing
