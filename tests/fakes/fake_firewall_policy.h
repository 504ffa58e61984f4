// FirewallPolicy for tests: an in-memory rule collection that, like the real one,
// allows several rules of one name and removes every rule of a name at once. Each
// call is written to `calls()` ("open", "inbound 1 0", "outbound 1 1", "add <name>",
// "remove <name>", "names"). Failures are switched on per operation. Safe to call
// from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/firewall_com.h"

namespace varto::testing {

struct FakeRule {
    std::vector<RuleSetting> settings;  // in the order they were applied
    std::string name() const;
};

class FakeFirewallPolicy : public FirewallPolicy {
public:
    bool open() override;
    PolicyResult set_default_inbound_action(long profile_type, long action) override;
    PolicyResult set_default_outbound_action(long profile_type, long action) override;
    PolicyResult add_rule(const std::vector<RuleSetting>& settings) override;
    PolicyResult remove_rule(const std::string& name) override;
    RuleNames rule_names() override;

    // Test set-up: a rule holding only its name.
    void add_named(const std::string& name);
    std::vector<FakeRule> rules() const;
    std::vector<std::string> names() const;
    std::vector<std::string> calls() const;
    // Default actions set so far, by profile type.
    std::map<long, long> inbound_actions() const;
    std::map<long, long> outbound_actions() const;

    bool opens = true;
    // add_rule fails with this text (the rule is not added).
    std::optional<std::string> add_error;
    // add_rule fails for rules of these names only.
    std::set<std::string> unaddable;
    // Remove fails for these names (nothing is removed).
    std::set<std::string> unremovable;
    // The enumeration stops with this error after `names_before_error` names.
    std::optional<std::string> enumeration_error;
    std::size_t names_before_error = 0;
    // Rules whose Name cannot be read: left out of the enumeration.
    std::set<std::string> unreadable_names;
    // The default-action setters fail for these profile types.
    std::set<long> refused_profiles;

private:
    mutable std::mutex mutex_;
    std::vector<FakeRule> rules_;
    std::vector<std::string> calls_;
    std::map<long, long> inbound_;
    std::map<long, long> outbound_;
};

}  // namespace varto::testing
