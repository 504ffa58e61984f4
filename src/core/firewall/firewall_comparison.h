// What the firewall holds against what the mode in force requires: one finding per
// rule of ours that is gone, off or changed, per profile setting that differs, and per
// allow rule of someone else's for a program one of our rules blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/firewall/firewall_expectation.h"
#include "core/firewall/firewall_store_values.h"

namespace varto {

enum class FindingKind { RuleMissing, RuleDisabled, RuleAltered, ForeignAllow, ProfileOff, InboundChanged, OutboundChanged };

struct Finding {
    FindingKind kind = FindingKind::RuleMissing;
    // The rule's name, or the profile's word.
    std::string subject{};
    // RuleAltered: what differs ("action", "direction", "program path"); ForeignAllow:
    // the program the rule allows.
    std::string detail{};
    // Rule findings of ours: the rule to make again.
    std::optional<ExpectedRule> rule{};
    std::optional<FirewallProfile> profile{};
    bool operator==(const Finding&) const = default;
};

std::vector<Finding> compare_firewall(const FirewallExpectation& expected, const StoredFirewall& stored);

// The same item changed again: a rule by name, a profile by word (its three settings
// together).
std::string finding_item(const Finding& finding);

enum class FindingOutcome { Restored, RestoreFailed, Reported };
// "[SECURITY ALERT] Firewall changed outside Varto Firewall: rule X deleted; restored."
std::string finding_line(const Finding& finding, FindingOutcome outcome);
// "[SECURITY ALERT] Another program keeps changing rule X; Varto Firewall stopped restoring it."
std::string stopped_restoring_line(const Finding& finding);

}  // namespace varto
