// Names of the firewall rules this program creates, and the netsh command texts that
// carry them. Every rule name begins with RULE_PREFIX so that clean-up (ours and the
// watchdog's) can find all of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varto {

inline constexpr std::string_view RULE_PREFIX = "PelmorFirewall_";

// Fixed rules of the modes.
inline constexpr std::string_view KILLSWITCH_LEGACY_RULE = "PelmorFirewall_Killswitch";
inline constexpr std::string_view KILLSWITCH_OUT_RULE = "PelmorFirewall_Killswitch_Out";
inline constexpr std::string_view KILLSWITCH_IN_RULE = "PelmorFirewall_Killswitch_In";
inline constexpr std::string_view WIN_DNS_RULE = "PelmorFirewall_Win_DNS";
inline constexpr std::string_view WIN_DHCP_RULE = "PelmorFirewall_Win_DHCP";
inline constexpr std::string_view WIN_NTP_RULE = "PelmorFirewall_Win_NTP";

// Suffix of the inbound companion of a block rule.
inline constexpr std::string_view INBOUND_SUFFIX = "_In";

enum class RuleAction { Allow, Block };

// "Allow" / "Block": the word inside rule names.
std::string_view action_word(RuleAction action);
// "allow" / "block": the value of netsh's action= and of stored decisions.
std::string_view action_text(RuleAction action);
// A stored action text: "allow" in any letter case is allow, anything else block.
RuleAction action_from_text(std::string_view text);

// First 8 hex digits of SHA-256 (path tag) or MD5 (legacy tag) of the lower-cased path.
std::string path_tag(std::string_view path);
std::string legacy_path_tag(std::string_view path);

// RULE_PREFIX + action word + "_" + stem + "_" + tag.
std::string program_rule_name_with_tag(std::string_view path, RuleAction action, std::string_view tag);
std::string program_rule_name(std::string_view path, RuleAction action);
std::string legacy_program_rule_name(std::string_view path, RuleAction action);

// A value may stand between double quotes in a netsh command only when it cannot end
// the quoted stretch or the command line: no double quote, carriage return or line feed,
// and no NUL, where Windows would end the command line (or the script's line) early.
bool safe_in_quotes(std::string_view value);

// The command texts (without the leading "advfirewall ").
std::string delete_rule_command(std::string_view name);
// The same delete as netsh's own arguments: name=VALUE stays one plain word, quoted
// whole by the process runner where it holds a blank, never with quotes inside it.
std::vector<std::string> delete_rule_words(std::string_view name);
std::string add_outbound_program_rule_command(std::string_view name, RuleAction action, std::string_view path);
std::string add_inbound_block_rule_command(std::string_view name, std::string_view path);

}  // namespace varto
