// PowerShell stand-in: exactly the command texts this system sends (the rule sweeps
// and the signature check); every other command is refused.
#include <windows.h>

#include <string>
#include <vector>

#include "common/state.h"
#include "common/text.h"
#include "platform/text.h"

namespace {

using winsim::Json;

const std::string SWEEP_TEXT =
    "Get-NetFirewallRule | Where-Object { $_.Name -like 'PelmorFirewall_*' } | Remove-NetFirewallRule";
const std::string WATCHDOG_SWEEP_TEXT =
    "Get-NetFirewallRule | Where-Object { $_.Name -like 'VartoFirewall_*' -or $_.Name -like 'PelmorFirewall_*' } "
    "| Remove-NetFirewallRule -ErrorAction SilentlyContinue";
const std::string SIGNATURE_TEXT =
    "$p = [System.Environment]::GetEnvironmentVariable('_PF_AUTH_TARGET'); "
    "$s = Get-AuthenticodeSignature -LiteralPath $p; $stat = $s.Status.ToString(); "
    "$subj = if ($s.SignerCertificate) { $s.SignerCertificate.Subject } else { 'Unsigned' }; "
    "Write-Output \"$stat|$subj\"";

const char* NULL_CALL_ERROR = "You cannot call a method on a null-valued expression.\r\n";

// `-like 'Prefix_*'`: PowerShell compares without regard to case.
int remove_rules_named_like(Json& state, const std::vector<std::string>& prefixes) {
    Json kept = Json::array();
    for (auto& rule : state["rules"]) {
        const std::string name = varto::ascii_lower(rule.value("name", std::string()));
        bool matches = false;
        for (const auto& prefix : prefixes) matches = matches || name.rfind(varto::ascii_lower(prefix), 0) == 0;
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
    if (text == SWEEP_TEXT) return remove_rules_named_like(call.state, {"PelmorFirewall_"});
    if (text == WATCHDOG_SWEEP_TEXT) return remove_rules_named_like(call.state, {"VartoFirewall_", "PelmorFirewall_"});
    if (text == SIGNATURE_TEXT) return check_signature(call);
    call.err += "powershell stand-in: command not simulated: " + text + "\r\n";
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("powershell", argc, argv, powershell); }
