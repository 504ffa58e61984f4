// The Windows Firewall policy object ("HNetCfg.FwPolicy2") and its rule objects
// ("HNetCfg.FWRule"), reduced to the operations the firewall manager needs.
//
// Threading (Win32 implementation): the COM objects live on one private thread of
// the implementation, started by open() and initialised there for the
// multithreaded apartment. Every operation, from any caller thread, is handed to that
// thread and waited for, so the calls are serialised and no caller needs its own COM
// initialisation or apartment: the window thread (a single-threaded apartment) and a
// short-lived worker without COM use the policy alike. Nothing starts before open(),
// so a program that never asks for the policy never starts the thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varto {

// The properties of a rule object, set one at a time in the order the caller lists
// them (the firewall refuses remote ports before the protocol is set).
enum class RuleProperty {
    Name,             // text
    Description,      // text
    ApplicationName,  // text
    Action,           // number: NET_FW_ACTION_*
    Direction,        // number: NET_FW_RULE_DIR_*
    Enabled,          // boolean
    Profiles,         // number: NET_FW_PROFILE2_* bits
    Protocol,         // number: NET_FW_IP_PROTOCOL_*
    RemotePorts,      // text: "53", "67,68"
};

using RuleValue = std::variant<std::string, long, bool>;

struct RuleSetting {
    RuleProperty property;
    RuleValue value;
    bool operator==(const RuleSetting&) const = default;
};

// The outcome of one policy operation; `error` holds the failure's text otherwise.
struct PolicyResult {
    bool ok = false;
    std::string error;
    static PolicyResult success() { return {true, {}}; }
    static PolicyResult failure(std::string text) { return {false, std::move(text)}; }
};

// Rule names read from the rule collection. `error` is set when the enumeration
// stopped early; `names` then holds those read before it stopped.
struct RuleNames {
    std::vector<std::string> names;
    std::optional<std::string> error;
};

class FirewallPolicy {
public:
    virtual ~FirewallPolicy() = default;
    // Creates the policy object and reads its Rules collection, once; later calls
    // return the first answer. True when both were obtained.
    virtual bool open() = 0;
    // DefaultInboundAction / DefaultOutboundAction of one profile type (1, 2 or 4).
    virtual PolicyResult set_default_inbound_action(long profile_type, long action) = 0;
    virtual PolicyResult set_default_outbound_action(long profile_type, long action) = 0;
    // Creates a rule object, applies `settings` in order and adds it to the collection.
    virtual PolicyResult add_rule(const std::vector<RuleSetting>& settings) = 0;
    // Remove of the rule collection with `name`.
    virtual PolicyResult remove_rule(const std::string& name) = 0;
    // The Name of every rule in the collection, in enumeration order; a rule whose
    // name cannot be read is left out.
    virtual RuleNames rule_names() = 0;
};

}  // namespace varto
