// WFPManager: adds and removes single firewall rules through the firewall's COM
// policy object, without starting netsh. When the object cannot be had, every
// operation reports that nothing was done and callers go through netsh instead.
//
// Threading: the FirewallPolicy it is given serialises the calls on one COM thread
// of its own (see platform/firewall_com.h), so the window thread and short workers
// may call any operation here at the same time.
#pragma once

#include <string>

#include "platform/firewall_com.h"

namespace varto {

inline constexpr long NET_FW_ACTION_BLOCK = 0;
inline constexpr long NET_FW_ACTION_ALLOW = 1;
inline constexpr long NET_FW_RULE_DIR_IN = 1;
inline constexpr long NET_FW_RULE_DIR_OUT = 2;
inline constexpr long NET_FW_PROFILE2_DOMAIN = 1;
inline constexpr long NET_FW_PROFILE2_PRIVATE = 2;
inline constexpr long NET_FW_PROFILE2_PUBLIC = 4;
inline constexpr long NET_FW_PROFILE2_ALL = 0x7FFFFFFF;
inline constexpr long NET_FW_IP_PROTOCOL_TCP = 6;
inline constexpr long NET_FW_IP_PROTOCOL_UDP = 17;
inline constexpr long NET_FW_IP_PROTOCOL_ANY = 256;

inline constexpr const char* APP_RULE_DESCRIPTION = "Pelmor Firewall Managed Rule";
inline constexpr const char* PORT_RULE_DESCRIPTION = "Pelmor Firewall Port Rule";
inline constexpr const char* DEFAULT_RULE_PREFIX = "PelmorFirewall_";

enum class RuleVerdict { Block, Allow };
enum class RuleDirection { Inbound, Outbound };

class WFPManager {
public:
    // Opens the policy at once (_init_com); `policy` must outlive this object.
    explicit WFPManager(FirewallPolicy& policy);
    virtual ~WFPManager() = default;
    WFPManager(const WFPManager&) = delete;
    WFPManager& operator=(const WFPManager&) = delete;

    bool is_available() const;
    bool set_default_policy(bool allow_inbound, bool allow_outbound);
    bool add_app_rule(const std::string& name, const std::string& app_path,
                      RuleVerdict verdict = RuleVerdict::Allow, RuleDirection direction = RuleDirection::Outbound,
                      const std::string& desc = APP_RULE_DESCRIPTION);
    bool add_port_rule(const std::string& name, const std::string& protocol, const std::string& remote_ports,
                       RuleVerdict verdict = RuleVerdict::Allow, RuleDirection direction = RuleDirection::Outbound,
                       const std::string& desc = PORT_RULE_DESCRIPTION);
    bool remove_rule(const std::string& name);
    // Removes every rule whose name begins with `prefix` (exact letter case); returns
    // how many removals succeeded.
    int clear_pelmor_rules(const std::string& prefix = DEFAULT_RULE_PREFIX);

private:
    void _init_com();

    FirewallPolicy& policy_;
    // True once the policy object and its Rules collection were obtained; the
    // facility holds the objects themselves. Never re-tested after construction.
    bool _available = false;
};

}  // namespace varto
