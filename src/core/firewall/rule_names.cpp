#include "core/firewall/rule_names.h"

#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {

std::string_view action_word(RuleAction action) { return action == RuleAction::Allow ? "Allow" : "Block"; }

std::string_view action_text(RuleAction action) { return action == RuleAction::Allow ? "allow" : "block"; }

RuleAction action_from_text(std::string_view text) {
    return ascii_lower(text) == "allow" ? RuleAction::Allow : RuleAction::Block;
}

std::string path_tag(std::string_view path) { return to_hex(crypto::sha256(winpath::lower(path))).substr(0, 8); }

std::string legacy_path_tag(std::string_view path) { return to_hex(crypto::md5(winpath::lower(path))).substr(0, 8); }

std::string program_rule_name_with_tag(std::string_view path, RuleAction action, std::string_view tag) {
    std::string name(RULE_PREFIX);
    name += action_word(action);
    name += '_';
    name += winpath::stem(path);
    name += '_';
    name += tag;
    return name;
}

std::string program_rule_name(std::string_view path, RuleAction action) {
    return program_rule_name_with_tag(path, action, path_tag(path));
}

std::string legacy_program_rule_name(std::string_view path, RuleAction action) {
    return program_rule_name_with_tag(path, action, legacy_path_tag(path));
}

bool safe_in_quotes(std::string_view value) {
    return value.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

std::string delete_rule_command(std::string_view name) {
    return "firewall delete rule name=\"" + std::string(name) + "\"";
}

std::vector<std::string> delete_rule_words(std::string_view name) {
    return {"advfirewall", "firewall", "delete", "rule", "name=" + std::string(name)};
}

std::string add_outbound_program_rule_command(std::string_view name, RuleAction action, std::string_view path) {
    return "firewall add rule name=\"" + std::string(name) + "\" dir=out action=" + std::string(action_text(action)) +
           " program=\"" + std::string(path) + "\" enable=yes profile=any";
}

std::string add_inbound_block_rule_command(std::string_view name, std::string_view path) {
    return "firewall add rule name=\"" + std::string(name) + std::string(INBOUND_SUFFIX) +
           "\" dir=in action=block program=\"" + std::string(path) + "\" enable=yes profile=any";
}

}  // namespace varto
