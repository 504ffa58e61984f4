// The simulated firewall's rules and profile settings written where Windows keeps its
// own, in Windows' format, so that a program watching that registry key gets real
// change notifications under Wine. Only a state that asks for it ("registry_mirror":
// true) is written: the key is one per Wine prefix, and tests with their own state
// files must not overwrite each other's copy there.
#pragma once

#include <string>

#include "common/state.h"

namespace winsim {

// HKLM, below which the rules (FirewallRules) and the profiles (DomainProfile,
// StandardProfile, PublicProfile) are kept.
inline constexpr wchar_t FIREWALL_POLICY_KEY[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

bool mirrors_registry(const Json& state);

// One rule as the value data Windows stores:
// "v2.30|Action=Block|Active=TRUE|Dir=Out|Protocol=17|RPort=53|App=C:\x.exe|Name=...|".
std::string rule_registry_text(const Json& rule);

// Brings the registry copy in line with `state`, writing only values that differ (each
// write is a change notification). False, with `error` set, when the registry refused.
bool mirror_to_registry(const Json& state, std::string& error);

}  // namespace winsim
