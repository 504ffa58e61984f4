#include "common/firewall_state.h"

#include "common/text.h"
#include "platform/text.h"

namespace winsim {
namespace {

bool rule_applies(const Json& rule, const std::string& profile, const std::string& program) {
    if (rule.value("dir", std::string()) != "out" || rule.value("enable", std::string("yes")) != "yes") return false;
    const std::string rule_program = rule.value("program", std::string("any"));
    if (!iequals(rule_program, "any") && !iequals(rule_program, program)) return false;
    const std::string profiles = rule.value("profile", std::string("any"));
    return iequals(profiles, "any") || varto::ascii_lower(profiles).find(profile) != std::string::npos;
}

}  // namespace

bool elevated(const Json& state) {
    const auto it = state.find("elevated");
    return it == state.end() || !it->is_boolean() || it->get<bool>();
}

std::string profile_state(const Json& state, const std::string& profile) {
    const auto states = state.find("profile_state");
    if (states == state.end() || !states->is_object()) return "on";
    return states->value(profile, std::string("on"));
}

void set_profile_state(Json& state, const std::string& profile, const std::string& value) {
    state["profile_state"][profile] = value;
}

std::string outbound_verdict(const Json& state, const std::string& profile, const std::string& program) {
    if (profile_state(state, profile) == "off") return "allow";
    bool allowed = false;
    for (const auto& rule : state.value("rules", Json::array())) {
        if (!rule_applies(rule, profile, program)) continue;
        if (rule.value("action", std::string()) == "block") return "block";
        allowed = true;
    }
    if (allowed) return "allow";
    const std::string policy = state.value("policy", Json::object()).value(profile, std::string("blockinbound,allowoutbound"));
    return policy.ends_with("blockoutbound") ? "block" : "allow";
}

}  // namespace winsim
