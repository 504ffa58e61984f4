/*
 * Compares a snapshot of the stored firewall with the expected rules and profile settings, and
 * words the result as alert lines. The pass over the expected rules also gathers the programs they
 * block, which the last pass needs to spot allow rules under other names. Findings therefore come
 * out as own rules first, then profiles, then foreign rules. The text functions work from a
 * Finding alone: a set profile marks a profile finding, and the kind picks the wording. Nothing
 * here changes the firewall or keeps state between calls.
 */
#include "core/firewall/firewall_comparison.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/winpath.h"

namespace varto {
namespace {

bool same_program(const ExpectedRule& expected, const StoredRule& stored) {
    // A stored rule without a program matches only an expected rule for any program. Two or more
    // programs never match, even if ours is among them.
    if (stored.programs.empty()) return expected.program.empty();
    return stored.programs.size() == 1 && !expected.program.empty() &&
           winpath::lower(stored.programs.front()) == winpath::lower(expected.program);
}

// Empty when the stored rule does what the expected one says.
std::optional<Finding> rule_difference(const ExpectedRule& expected, const StoredRule& stored) {
    Finding finding{.kind = FindingKind::RuleAltered, .subject = expected.name, .rule = expected};
    // The first difference wins: a rule with both action and direction changed reports only
    // "action". The active test comes last, so RuleDisabled means that all else tested here
    // matched, and its detail stays empty.
    if (stored.ambiguous) {
        finding.detail = "fields";
    } else if (stored.action != expected.action) {
        finding.detail = "action";
    } else if (stored.direction != expected.direction) {
        finding.detail = "direction";
    } else if (!same_program(expected, stored)) {
        finding.detail = "program path";
    } else if (!stored.active) {
        finding.kind = FindingKind::RuleDisabled;
    } else {
        return std::nullopt;
    }
    return finding;
}

void compare_profiles(const ProfileSettings& expected, const StoredFirewall& stored, std::vector<Finding>& findings) {
    for (std::size_t i = 0; i < FIREWALL_PROFILES.size(); ++i) {
        const FirewallProfile profile = FIREWALL_PROFILES[i];
        // Read by position, so stored.profiles must keep the order of FIREWALL_PROFILES.
        const StoredProfile& held = stored.profiles[i];
        const auto add = [&](FindingKind kind, std::string detail) {
            findings.push_back({.kind = kind, .subject = std::string(profile_word(profile)),
                                .detail = std::move(detail), .profile = profile});
        };
        // A value that is not there at all is Windows' default, not a change.
        if (held.enabled && *held.enabled != expected.enabled) add(FindingKind::ProfileOff, "");
        if (held.block_inbound && *held.block_inbound != expected.block_inbound) {
            // The detail is the value now held, not the expected one: expected true and held false
            // gives "allow".
            add(FindingKind::InboundChanged, *held.block_inbound ? "block" : "allow");
        }
        if (held.block_outbound && *held.block_outbound != expected.block_outbound) {
            add(FindingKind::OutboundChanged, *held.block_outbound ? "block" : "allow");
        }
    }
}

}  // namespace

std::vector<Finding> compare_firewall(const FirewallExpectation& expected, const StoredFirewall& stored) {
    std::vector<Finding> findings;
    // Keys are views into stored.rules and values point at its elements, so stored must stay
    // unchanged while this map is used. The list per name keeps duplicates.
    std::unordered_map<std::string_view, std::vector<const StoredRule*>> by_name;
    by_name.reserve(stored.rules.size());
    for (const StoredRule& rule : stored.rules) by_name[rule.name].push_back(&rule);

    std::unordered_set<std::string_view> ours;
    std::unordered_set<std::string> blocked_programs;
    for (const ExpectedRule& rule : expected.rules) {
        ours.insert(rule.name);
        // Kept in lower case because the foreign rule pass looks programs up in that form.
        if (rule.action == RuleAction::Block && !rule.program.empty()) blocked_programs.insert(winpath::lower(rule.program));
        const auto held = by_name.find(rule.name);
        if (held == by_name.end()) {
            findings.push_back({.kind = FindingKind::RuleMissing, .subject = rule.name, .rule = rule});
            continue;
        }
        // Every rule of that name must do what ours does: a second one that allows
        // what ours blocks undoes it as well as an edit would.
        for (const StoredRule* candidate : held->second) {
            if (auto difference = rule_difference(rule, *candidate)) {
                findings.push_back(std::move(*difference));
                // One finding per expected rule is enough, however many stored rules of that name
                // differ.
                break;
            }
        }
    }
    if (expected.profiles) compare_profiles(*expected.profiles, stored, findings);

    if (!blocked_programs.empty()) {
        for (const StoredRule& rule : stored.rules) {
            // Rules under our names were compared above, so skipping them here avoids reporting
            // one twice.
            if (ours.count(rule.name) != 0 || !rule.may_allow) continue;
            for (const std::string& program : rule.programs) {
                if (blocked_programs.count(winpath::lower(program)) == 0) continue;
                findings.push_back({.kind = FindingKind::ForeignAllow, .subject = rule.name, .detail = program});
                // A rule listing several blocked programs gives one finding, naming the first of
                // them.
                break;
            }
        }
    }
    return findings;
}

std::string finding_item(const Finding& finding) {
    // Kind and detail stay out of the key for our rules, so X deleted and later X altered both
    // give "rule X". A foreign rule's key includes the program, so the same name allowing another
    // program is a separate item.
    if (finding.profile) return "profile " + finding.subject;
    if (finding.kind == FindingKind::ForeignAllow) return "foreign " + finding.subject + "|" + finding.detail;
    return "rule " + finding.subject;
}

namespace {

std::string what_changed(const Finding& finding) {
    switch (finding.kind) {
        case FindingKind::RuleMissing: return "rule " + finding.subject + " deleted";
        case FindingKind::RuleDisabled: return "rule " + finding.subject + " disabled";
        case FindingKind::RuleAltered: return "rule " + finding.subject + " altered (" + finding.detail + ")";
        case FindingKind::ForeignAllow:
            return "allow rule " + finding.subject + " added for blocked program " + finding.detail;
        case FindingKind::ProfileOff: return finding.subject + " profile switched off";
        case FindingKind::InboundChanged:
            return finding.subject + " profile default inbound action changed to " + finding.detail;
        // Leaves the switch for the return below it, which gives the function a result on every
        // path.
        case FindingKind::OutboundChanged: break;
    }
    return finding.subject + " profile default outbound action changed to " + finding.detail;
}

}  // namespace

std::string finding_line(const Finding& finding, FindingOutcome outcome) {
    const char* ending = outcome == FindingOutcome::Restored        ? "restored."
                         : outcome == FindingOutcome::RestoreFailed ? "restoring it failed."
                                                                    : "left in place.";
    return "[SECURITY ALERT] Firewall changed outside Varto Firewall: " + what_changed(finding) + "; " + ending;
}

std::string stopped_restoring_line(const Finding& finding) {
    const std::string item = finding.profile ? "the " + finding.subject + " profile" : "rule " + finding.subject;
    return "[SECURITY ALERT] Another program keeps changing " + item + "; Varto Firewall stopped restoring it.";
}

}  // namespace varto
