// What the firewall must hold while our mode is in force, kept as the manager changes
// it, and the restoring of one item the watcher found changed.
#include "core/firewall/firewall_manager.h"

namespace varto {

void FirewallManager::Batch::add_fixed_rule(ExpectedRule rule) {
    commands.push_back(rule.add_command);
    expected.push_back(std::move(rule));
}

FirewallExpectation FirewallManager::expectation() {
    std::lock_guard lock(registry_mutex_);
    FirewallExpectation expected;
    expected.rules.reserve(expected_rules_.size());
    for (const auto& [name, rule] : expected_rules_) expected.rules.push_back(rule);
    expected.profiles = expected_profiles_;
    expected.epoch = expectation_epoch_;
    return expected;
}

OwnChangeStamp FirewallManager::own_change_stamp() {
    // `ended` first: a change that starts after it was read is still running or has
    // moved it by the time the caller looks again.
    const std::uint64_t ended = own_changes_ended_.load();
    return {own_changes_running_.load() > 0, ended};
}

void FirewallManager::start_expectation() {
    std::lock_guard lock(registry_mutex_);
    expected_rules_.clear();
    expected_profiles_.reset();
    ++expectation_epoch_;
}

void FirewallManager::drop_expectation() { start_expectation(); }

void FirewallManager::expect_rules(const std::vector<ExpectedRule>& rules) {
    std::lock_guard lock(registry_mutex_);
    for (const ExpectedRule& rule : rules) expected_rules_[rule.name] = rule;
}

void FirewallManager::expect_profiles(const char* policy) {
    // The policy text after "set allprofiles firewallpolicy ".
    std::string_view text(policy);
    text.remove_prefix(text.rfind(' ') + 1);
    std::lock_guard lock(registry_mutex_);
    expected_profiles_ = profile_settings_for_policy(text);
}

bool FirewallManager::restore(const Finding& finding, std::uint64_t epoch) {
    const OwnChange mark(*this);
    std::lock_guard mode_lock(_lock);
    if (closing_) return false;
    std::optional<ProfileSettings> profiles;
    {
        std::lock_guard lock(registry_mutex_);
        if (expectation_epoch_ != epoch) return false;
        profiles = expected_profiles_;
    }
    if (finding.rule) {
        // An altered rule, or a second one of the same name, goes before ours is made again;
        // for a deleted one this delete finds nothing.
        (void)delete_rule_alone(finding.rule->name);
        return run_netsh_batch({finding.rule->add_command});
    }
    if (finding.profile && profiles) {
        const std::string profile = std::string(profile_word(*finding.profile)) + "profile";
        return run_netsh_batch({"set " + profile + " state on", "set " + profile + " firewallpolicy " + policy_text(*profiles)});
    }
    return false;
}

}  // namespace varto
