/*
 * Gives profiles their netsh words and converts policy text to settings and back.
 */
#include "core/firewall/firewall_expectation.h"

namespace varto {

std::string_view profile_word(FirewallProfile profile) {
    switch (profile) {
        case FirewallProfile::Domain: return "domain";
        case FirewallProfile::Private: return "private";
        case FirewallProfile::Public: break;
    }
    return "public";
}

ProfileSettings profile_settings_for_policy(std::string_view policy) {
    ProfileSettings settings;
    // Only the two ends of the text are tested: "allowinbound,blockoutbound" gives false and true,
    // while an empty text gives true and false. The enabled field keeps its default, true.
    settings.block_inbound = !policy.starts_with("allowinbound");
    settings.block_outbound = policy.ends_with("blockoutbound");
    return settings;
}

std::string policy_text(const ProfileSettings& settings) {
    return std::string(settings.block_inbound ? "blockinbound" : "allowinbound") + "," +
           (settings.block_outbound ? "blockoutbound" : "allowoutbound");
}

}  // namespace varto
