// What the simulated firewall does with the state the netsh stand-in leaves: profile
// on/off states, whether the stand-ins run with administrator rights, and the verdict
// on a program's new outbound connection (for tests that ask what the firewall would
// let through).
#pragma once

#include <string>

#include "common/state.h"

namespace winsim {

inline constexpr const char* PROFILE_NAMES[] = {"domain", "private", "public"};

// "elevated": false makes the stand-ins answer as Windows does without administrator
// rights; missing means elevated.
bool elevated(const Json& state);

// A profile's state ("on", "off", "notconfigured"); missing means on, as on a fresh Windows.
std::string profile_state(const Json& state, const std::string& profile);
void set_profile_state(Json& state, const std::string& profile, const std::string& value);

// What the firewall does with a new outbound connection of `program` while `profile`
// is the network's profile: "allow" or "block". A profile that is off filters nothing,
// its policy and every rule ignored; else an enabled block rule for the program (or
// any program) wins, then an allow rule, then the profile's outbound policy.
std::string outbound_verdict(const Json& state, const std::string& profile, const std::string& program);

}  // namespace winsim
