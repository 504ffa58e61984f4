// PowerShell stand-in: the command texts this system sends (rule sweeps by name
// prefix, and the signature check); every other command is refused.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/state.h"
#include "common/text.h"
#include "platform/text.h"

namespace {

using winsim::Json;

const std::string SIGNATURE_TEXT =
    "$p = [System.Environment]::GetEnvironmentVariable('_PF_AUTH_TARGET'); "
    "$s = Get-AuthenticodeSignature -LiteralPath $p; $stat = $s.Status.ToString(); "
    "$subj = if ($s.SignerCertificate) { $s.SignerCertificate.Subject } else { 'Unsigned' }; "
    "Write-Output \"$stat|$subj\"";

const char* NULL_CALL_ERROR = "You cannot call a method on a null-valued expression.\r\n";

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

std::string environment_value(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed <= 1) return {};
    std::wstring value(needed, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), needed));
    return winsim::narrow(value);
}

// What the signature command prints: "<status>|<subject>", answered from the state's
// signer table. When Get-AuthenticodeSignature fails, $s is null, the script's later
// statements still run, and its last statement succeeds: exit 0 with "|Unsigned".
int check_signature(winsim::Invocation& call) {
    const std::string path = environment_value(L"_PF_AUTH_TARGET");
    if (path.empty()) {
        call.err += "Get-AuthenticodeSignature : Cannot bind argument to parameter 'LiteralPath' because it is null.\r\n";
        call.err += NULL_CALL_ERROR;
        call.out += "|Unsigned\r\n";
        return 0;
    }
    const DWORD attributes = ::GetFileAttributesW(winsim::wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        call.err += "Get-AuthenticodeSignature : Cannot find path '" + path + "' because it does not exist.\r\n";
        call.err += NULL_CALL_ERROR;
        call.out += "|Unsigned\r\n";
        return 0;
    }
    std::string status = "NotSigned";
    std::string subject;
    const Json& signers = call.state["signers"];
    const auto entry = signers.find(winsim::lower_path(path));
    if (entry != signers.end()) {
        status = entry->value("status", std::string("NotSigned"));
        subject = entry->value("subject", std::string());
    }
    call.out += status + "|" + (subject.empty() ? std::string("Unsigned") : subject) + "\r\n";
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
    if (text == SIGNATURE_TEXT) return check_signature(call);
    call.err += "powershell stand-in: command not simulated: " + text + "\r\n";
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("powershell", argc, argv, powershell); }
