#include "core/firewall/firewall_store_values.h"

#include <map>

#include "platform/text.h"

namespace varto {
namespace {

std::optional<bool> dword_flag(const std::optional<std::uint32_t>& value) {
    if (!value) return std::nullopt;
    return *value != 0;
}

}  // namespace

std::optional<StoredRule> parse_rule_text(std::string_view text) {
    if (!text.starts_with("v2.")) return std::nullopt;
    const std::size_t first_bar = text.find('|');
    if (first_bar == std::string_view::npos) return std::nullopt;
    text.remove_prefix(first_bar + 1);

    StoredRule rule;
    std::map<std::string, int> seen;
    bool any_allow = false;
    bool any_active = false;
    while (!text.empty()) {
        const std::size_t bar = text.find('|');
        const std::string_view field = text.substr(0, bar);
        text.remove_prefix(bar == std::string_view::npos ? text.size() : bar + 1);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string key(field.substr(0, equals));
        const std::string_view value = field.substr(equals + 1);
        const bool first = ++seen[key] == 1;
        if (key == "App") {
            rule.programs.emplace_back(value);
            continue;
        }
        if (!first && (key == "Action" || key == "Dir" || key == "Active" || key == "Name")) rule.ambiguous = true;
        if (key == "Action") {
            any_allow = any_allow || value == "Allow";
            if (!first) continue;
            if (value == "Allow") {
                rule.action = RuleAction::Allow;
            } else if (value == "Block") {
                rule.action = RuleAction::Block;
            } else {
                rule.ambiguous = true;
            }
        } else if (key == "Dir") {
            if (!first) continue;
            if (value == "In") {
                rule.direction = RuleDirection::Inbound;
            } else if (value == "Out") {
                rule.direction = RuleDirection::Outbound;
            } else {
                rule.ambiguous = true;
            }
        } else if (key == "Active") {
            any_active = any_active || value == "TRUE";
            if (first) rule.active = value == "TRUE";
        } else if (key == "Name") {
            if (first) rule.name = std::string(value);
        }
    }
    if (rule.programs.size() > 1) rule.ambiguous = true;
    rule.may_allow = any_allow && any_active;
    return rule;
}

StoredFirewall read_stored_firewall(const FirewallStoreContents& contents) {
    StoredFirewall stored;
    stored.rules.reserve(contents.rule_texts.size());
    for (const std::string& text : contents.rule_texts) {
        if (auto rule = parse_rule_text(text)) stored.rules.push_back(std::move(*rule));
    }
    for (std::size_t i = 0; i < stored.profiles.size(); ++i) {
        const StoredProfileValues& values = contents.profiles[i];
        stored.profiles[i] = {dword_flag(values.enable_firewall), dword_flag(values.default_inbound_action),
                              dword_flag(values.default_outbound_action)};
    }
    return stored;
}

}  // namespace varto
