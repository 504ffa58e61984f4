#include "core/firewall/wfp_manager.h"

#include "platform/diagnostics.h"

#include <algorithm>
#include <cctype>

namespace varto {
namespace {

long action_of(RuleVerdict verdict) { return verdict == RuleVerdict::Allow ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK; }

long direction_of(RuleDirection direction) {
    return direction == RuleDirection::Outbound ? NET_FW_RULE_DIR_OUT : NET_FW_RULE_DIR_IN;
}

long protocol_of(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "UDP") return NET_FW_IP_PROTOCOL_UDP;
    if (upper == "TCP") return NET_FW_IP_PROTOCOL_TCP;
    return NET_FW_IP_PROTOCOL_ANY;
}

void warn(const char* operation, const std::string& error) {
    diagnostics::line() << "[WARN] WFPManager." << operation << ": " << error;
}

}  // namespace

WFPManager::WFPManager(FirewallPolicy& policy) : policy_(policy) { _init_com(); }

void WFPManager::_init_com() { _available = policy_.open(); }

bool WFPManager::is_available() const { return _available; }

bool WFPManager::set_default_policy(bool allow_inbound, bool allow_outbound) {
    if (!is_available()) return false;
    const long inbound = allow_inbound ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
    const long outbound = allow_outbound ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
    // A profile the policy refuses does not stop the others from being set.
    for (const long profile : {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
        if (!policy_.set_default_inbound_action(profile, inbound).ok) continue;
        (void)policy_.set_default_outbound_action(profile, outbound);
    }
    return true;
}

bool WFPManager::add_app_rule(const std::string& name, const std::string& app_path, RuleVerdict verdict,
                              RuleDirection direction, const std::string& desc) {
    if (!is_available()) return false;
    (void)remove_rule(name);  // adding is idempotent by name
    const PolicyResult result = policy_.add_rule({
        {RuleProperty::Name, name},
        {RuleProperty::Description, desc},
        {RuleProperty::ApplicationName, app_path},
        {RuleProperty::Action, action_of(verdict)},
        {RuleProperty::Direction, direction_of(direction)},
        {RuleProperty::Enabled, true},
        {RuleProperty::Profiles, NET_FW_PROFILE2_ALL},
        {RuleProperty::Protocol, NET_FW_IP_PROTOCOL_ANY},
    });
    if (!result.ok) warn("add_app_rule", result.error);
    return result.ok;
}

bool WFPManager::add_port_rule(const std::string& name, const std::string& protocol, const std::string& remote_ports,
                               RuleVerdict verdict, RuleDirection direction, const std::string& desc) {
    if (!is_available()) return false;
    (void)remove_rule(name);
    // The firewall refuses remote ports on a rule whose protocol is still "any", so
    // the protocol goes first.
    const PolicyResult result = policy_.add_rule({
        {RuleProperty::Name, name},
        {RuleProperty::Description, desc},
        {RuleProperty::Protocol, protocol_of(protocol)},
        {RuleProperty::RemotePorts, remote_ports},
        {RuleProperty::Action, action_of(verdict)},
        {RuleProperty::Direction, direction_of(direction)},
        {RuleProperty::Enabled, true},
        {RuleProperty::Profiles, NET_FW_PROFILE2_ALL},
    });
    if (!result.ok) warn("add_port_rule", result.error);
    return result.ok;
}

bool WFPManager::remove_rule(const std::string& name) {
    if (!is_available()) return false;
    return policy_.remove_rule(name).ok;
}

int WFPManager::clear_pelmor_rules(const std::string& prefix) {
    if (!is_available()) return 0;
    // All names are collected before the first removal, so the collection never
    // changes under its own enumeration.
    const RuleNames listed = policy_.rule_names();
    std::vector<std::string> doomed;
    for (const std::string& name : listed.names) {
        if (name.starts_with(prefix)) doomed.push_back(name);
    }
    int removed = 0;
    if (listed.error) {
        // The enumeration broke off: nothing has been removed yet, and the names read
        // before the break are not trusted to be complete, so report and stop.
        warn("clear_pelmor_rules", *listed.error);
        return removed;
    }
    for (const std::string& name : doomed) {
        if (policy_.remove_rule(name).ok) ++removed;
    }
    return removed;
}

}  // namespace varto
