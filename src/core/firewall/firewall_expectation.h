// What the firewall must hold while a mode is in force: the rules this program made
// (with what each one does) and the profiles' settings as the mode set them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/firewall/rule_names.h"
#include "core/firewall/wfp_manager.h"

namespace varto {

enum class FirewallProfile { Domain, Private, Public };
inline constexpr std::array<FirewallProfile, 3> FIREWALL_PROFILES = {FirewallProfile::Domain, FirewallProfile::Private,
                                                                     FirewallProfile::Public};
// "domain", "private", "public": netsh's words, also used in the messages.
std::string_view profile_word(FirewallProfile profile);

struct ProfileSettings {
    bool enabled = true;
    bool block_inbound = true;
    bool block_outbound = false;
    bool operator==(const ProfileSettings&) const = default;
};

struct ExpectedRule {
    std::string name;
    RuleDirection direction = RuleDirection::Outbound;
    RuleAction action = RuleAction::Block;
    std::string program;  // empty: any program
    // The netsh command (without "advfirewall") that makes the rule again.
    std::string add_command;
    bool operator==(const ExpectedRule&) const = default;
};

struct FirewallExpectation {
    std::vector<ExpectedRule> rules;
    // The same for the three profiles; nullopt while no mode of ours is in force.
    std::optional<ProfileSettings> profiles;
    // Changes with every mode application (a user's re-apply included).
    std::uint64_t epoch = 0;
};

// The settings a netsh "firewallpolicy <inbound>,<outbound>" text stands for.
ProfileSettings profile_settings_for_policy(std::string_view policy);
// The netsh policy text of the settings: "blockinbound,allowoutbound".
std::string policy_text(const ProfileSettings& settings);

}  // namespace varto
