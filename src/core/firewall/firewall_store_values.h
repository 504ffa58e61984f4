// The firewall's stored rules and profile values read into what the comparison needs.
// Rule texts follow Windows' form "v2.30|Action=Block|Active=TRUE|Dir=Out|App=...|Name=...|";
// a text is anyone's to write, so a field given twice makes the rule ambiguous rather
// than letting the later field hide the first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/firewall/firewall_expectation.h"
#include "platform/firewall_store.h"

namespace varto {

struct StoredRule {
    std::string name;
    std::optional<RuleDirection> direction;
    std::optional<RuleAction> action;
    bool active = false;
    // Every App= field; more than one only in an ambiguous text.
    std::vector<std::string> programs;
    // A field other than App= was given more than once, or had a value Windows never writes.
    bool ambiguous = false;
    // Some Action= field says Allow and some Active= field says TRUE (what a foreign
    // rule may do at most).
    bool may_allow = false;
};

struct StoredProfile {
    std::optional<bool> enabled;
    std::optional<bool> block_inbound;
    std::optional<bool> block_outbound;
};

struct StoredFirewall {
    std::vector<StoredRule> rules;
    std::array<StoredProfile, 3> profiles;  // in FIREWALL_PROFILES order
};

// nullopt for a text that is not a version-2 rule.
std::optional<StoredRule> parse_rule_text(std::string_view text);
StoredFirewall read_stored_firewall(const FirewallStoreContents& contents);

}  // namespace varto
