// PowerShell stand-in: the command texts this system sends (rule sweeps by name
// prefix); every other command is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/state.h"
#include "common/text.h"
#include "platform/text.h"

namespace {

using winsim::Json;

// One test of a sweep's filter: `$_.Name -like 'Prefix*'` or `$_.DisplayName -like 'Prefix*'`.
struct LikeClause {
    bool display_name;
    std::string prefix;
};

// "Get-NetFirewallRule | Where-Object { <clause> [-or <clause>]... } | Remove-NetFirewallRule",
// optionally followed by " -ErrorAction SilentlyContinue"; each clause tests a plain
// prefix (no other wildcard). Anything else is not a sweep.
std::optional<std::vector<LikeClause>> parse_sweep(std::string_view text) {
    constexpr std::string_view HEAD = "Get-NetFirewallRule | Where-Object { ";
    constexpr std::string_view TAIL = " } | Remove-NetFirewallRule";
    constexpr std::string_view QUIET = " -ErrorAction SilentlyContinue";
    if (!text.starts_with(HEAD)) return std::nullopt;
    text.remove_prefix(HEAD.size());
    if (text.ends_with(QUIET)) text.remove_suffix(QUIET.size());
    if (!text.ends_with(TAIL)) return std::nullopt;
    text.remove_suffix(TAIL.size());

    std::vector<LikeClause> clauses;
    for (;;) {
        const std::size_t or_at = text.find(" -or ");
        std::string_view clause = text.substr(0, or_at);
        LikeClause parsed{};
        constexpr std::string_view NAME = "$_.Name -like '";
        constexpr std::string_view DISPLAY_NAME = "$_.DisplayName -like '";
        if (clause.starts_with(NAME)) {
            clause.remove_prefix(NAME.size());
        } else if (clause.starts_with(DISPLAY_NAME)) {
            clause.remove_prefix(DISPLAY_NAME.size());
            parsed.display_name = true;
        } else {
            return std::nullopt;
        }
        if (!clause.ends_with("*'")) return std::nullopt;
        clause.remove_suffix(2);
        if (clause.empty() || clause.find_first_of("*?[]'") != std::string_view::npos) return std::nullopt;
        parsed.prefix = std::string(clause);
        clauses.push_back(std::move(parsed));
        if (or_at == std::string_view::npos) break;
        text.remove_prefix(or_at + 5);
    }
    return clauses;
}

// `-like` compares without regard to case. `Name` is the rule's identifier, which for
// a rule netsh made is generated and never the name netsh was given; that name is the
// `DisplayName`.
int remove_rules_like(Json& state, const std::vector<LikeClause>& clauses) {
    Json kept = Json::array();
    for (auto& rule : state["rules"]) {
        bool matches = false;
        for (const auto& clause : clauses) {
            const std::string value = clause.display_name ? winsim::rule_display_name(rule) : winsim::rule_id(rule);
            matches = matches || varto::ascii_lower(value).rfind(varto::ascii_lower(clause.prefix), 0) == 0;
        }
        if (!matches) kept.push_back(std::move(rule));
    }
    state["rules"] = std::move(kept);
    return 0;
}

int powershell(winsim::Invocation& call) {
    const auto& args = call.args;
    std::size_t i = 0;
    while (i < args.size() && (winsim::iequals(args[i], "-NoProfile") || winsim::iequals(args[i], "-NonInteractive"))) ++i;
    if (i >= args.size() || !winsim::iequals(args[i], "-Command") || i + 1 >= args.size()) {
        call.err += "powershell stand-in: expected [-NoProfile] [-NonInteractive] -Command <text>; got: " +
                    winsim::join(args, " ") + "\r\n";
        return 1;
    }
    // Like the real host, the words after -Command form one command text.
    const std::string text = winsim::join(std::vector<std::string>(args.begin() + i + 1, args.end()), " ");
    if (const auto clauses = parse_sweep(text)) return remove_rules_like(call.state, *clauses);
    call.err += "powershell stand-in: command not simulated: " + text + "\r\n";
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("powershell", argc, argv, powershell); }
