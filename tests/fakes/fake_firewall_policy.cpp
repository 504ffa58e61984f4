/*
 * Keeps firewall rules and per-profile default actions in memory and answers according to the
 * failure switches the test has set. Each policy operation takes the one mutex, logs its call and
 * only then consults its switch, so refused calls appear in the log too. The plain getters return
 * copies made under the same lock and log nothing, which keeps a test's own inspection out of the
 * record.
 */
#include "fakes/fake_firewall_policy.h"

#include <algorithm>

namespace varto::testing {

std::string FakeRule::name() const {
    for (const RuleSetting& s : settings) {
        if (s.property == RuleProperty::Name) {
            // A Name setting that holds no string is passed over, and the first one that does
            // wins.
            if (const auto* text = std::get_if<std::string>(&s.value)) return *text;
        }
    }
    return {};
}

bool FakeFirewallPolicy::open() {
    std::lock_guard lock(mutex_);
    calls_.push_back("open");
    return opens;
}

PolicyResult FakeFirewallPolicy::set_default_inbound_action(long profile_type, long action) {
    std::lock_guard lock(mutex_);
    calls_.push_back("inbound " + std::to_string(profile_type) + " " + std::to_string(action));
    if (refused_profiles.contains(profile_type)) return PolicyResult::failure("Access is denied.");
    // Only the last action per profile is kept; a refused profile returned earlier and keeps its
    // former entry.
    inbound_[profile_type] = action;
    return PolicyResult::success();
}

PolicyResult FakeFirewallPolicy::set_default_outbound_action(long profile_type, long action) {
    std::lock_guard lock(mutex_);
    calls_.push_back("outbound " + std::to_string(profile_type) + " " + std::to_string(action));
    if (refused_profiles.contains(profile_type)) return PolicyResult::failure("Access is denied.");
    outbound_[profile_type] = action;
    return PolicyResult::success();
}

PolicyResult FakeFirewallPolicy::add_rule(const std::vector<RuleSetting>& settings) {
    std::lock_guard lock(mutex_);
    FakeRule rule{settings};
    calls_.push_back("add " + rule.name());
    if (add_error) return PolicyResult::failure(*add_error);
    if (unaddable.contains(rule.name())) return PolicyResult::failure("The rule could not be added.");
    rules_.push_back(std::move(rule));
    return PolicyResult::success();
}

PolicyResult FakeFirewallPolicy::remove_rule(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back("remove " + name);
    if (unremovable.contains(name)) return PolicyResult::failure("The rule could not be removed.");
    // Matching no rule still counts as success, and duplicates all go together.
    std::erase_if(rules_, [&](const FakeRule& r) { return r.name() == name; });
    return PolicyResult::success();
}

RuleNames FakeFirewallPolicy::rule_names() {
    std::lock_guard lock(mutex_);
    calls_.push_back("names");
    RuleNames out;
    for (const FakeRule& rule : rules_) {
        // Tested before each rule, so the error needs a rule beyond the limit: with
        // `names_before_error` 2, three readable rules give two names and the error, while two
        // rules give both names and no error.
        if (enumeration_error && out.names.size() >= names_before_error) {
            out.error = *enumeration_error;
            break;
        }
        if (unreadable_names.contains(rule.name())) continue;
        out.names.push_back(rule.name());
    }
    return out;
}

void FakeFirewallPolicy::add_named(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Goes straight into the collection, so neither `add_error` nor `unaddable` applies and no
    // call is logged.
    rules_.push_back(FakeRule{{RuleSetting{RuleProperty::Name, name}}});
}

std::vector<FakeRule> FakeFirewallPolicy::rules() const {
    std::lock_guard lock(mutex_);
    return rules_;
}

std::vector<std::string> FakeFirewallPolicy::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const FakeRule& rule : rules_) out.push_back(rule.name());
    return out;
}

std::vector<std::string> FakeFirewallPolicy::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::map<long, long> FakeFirewallPolicy::inbound_actions() const {
    std::lock_guard lock(mutex_);
    return inbound_;
}

std::map<long, long> FakeFirewallPolicy::outbound_actions() const {
    std::lock_guard lock(mutex_);
    return outbound_;
}

}  // namespace varto::testing
