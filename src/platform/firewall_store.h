// Where Windows keeps the firewall's rules and profile settings, read as raw values,
// and the change notification of that place. The core turns the values into rules
// (core/firewall/firewall_store_values.h); here they are only text and numbers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varto {

// Below HKLM: the rules are the values of FirewallRules, the profiles the subkeys
// DomainProfile, StandardProfile (the private profile) and PublicProfile.
inline constexpr std::string_view FIREWALL_POLICY_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

// One profile's DWORD values; absent when missing or of another type.
struct StoredProfileValues {
    std::optional<std::uint32_t> enable_firewall;
    std::optional<std::uint32_t> default_inbound_action;
    std::optional<std::uint32_t> default_outbound_action;
};

struct FirewallStoreContents {
    // The REG_SZ data of every value under FirewallRules (the value names are rule ids).
    std::vector<std::string> rule_texts;
    // Domain, private ("Standard"), public.
    std::array<StoredProfileValues, 3> profiles;
};

enum class StoreWait { Changed, Quiet, Stopped };

class FirewallStore {
public:
    virtual ~FirewallStore() = default;
    // nullopt when the key cannot be read at all.
    virtual std::optional<FirewallStoreContents> read() = 0;
    // Blocks until something below the key changes (Changed), `limit` passes with no
    // change (Quiet; no limit waits for ever) or stop() is called (Stopped, also for
    // every later call). A change made between two calls is not lost.
    virtual StoreWait wait_for_change(std::optional<std::chrono::milliseconds> limit) = 0;
    // Safe on any thread.
    virtual void stop() = 0;
};

}  // namespace varto
