// FirewallStore over the registry: RegNotifyChangeKeyValue on the policy key with its
// subtree, an auto-reset event re-armed before each return, and a stop event.
// wait_for_change is called from one thread only: a notification registered without
// REG_NOTIFY_THREAD_AGNOSTIC ends with the thread that registered it.
#pragma once

#include <windows.h>

#include "platform/firewall_store.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_registry_key.h"

namespace varto {

class Win32FirewallStore final : public FirewallStore {
public:
    Win32FirewallStore();
    Win32FirewallStore(const Win32FirewallStore&) = delete;
    Win32FirewallStore& operator=(const Win32FirewallStore&) = delete;

    std::optional<FirewallStoreContents> read() override;
    StoreWait wait_for_change(std::optional<std::chrono::milliseconds> limit) override;
    void stop() override;

private:
    // Opens the key and registers the notification when not done yet; false while the
    // key does not exist.
    bool arm();

    win32::UniqueRegKey key_;
    win32::UniqueHandle changed_;
    win32::UniqueHandle stopped_;
};

}  // namespace varto
