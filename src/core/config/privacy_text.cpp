// The privacy notes shown by the dashboard's privacy view.
#include "core/config/config_manager.h"

namespace varto {

const std::string_view PRIVACY_POLICY_TEXT = R"(
# VARTO FIREWALL - PRIVACY NOTES & DATA COLLECTION POLICY

## 1. Absolute Local Sovereignty & Zero-Telemetry Guarantee
Varto Firewall is built for your sovereignty and your privacy: it works for you and answers to no one else.
- **Zero Cloud Telemetry:** No network logs, telemetry, device identifiers, IP addresses, connection logs or diagnostics are ever sent to any remote server or to any other party.
- **100% On-Device Processing:** Every inspection, connection evaluation, whitelist check and defensive action happens on this machine, through the Windows filtering subsystem.
- **No Third-Party Analytics:** No analytics or tracking kit (such as Google Analytics, Mixpanel or Crashlytics) is embedded in the program.

## 2. What Data is Processed Locally
The following is processed only in volatile local memory:
- **Active Network Sockets:** Process name, PID, executable path, local address and port, remote address and port, protocol (TCP/UDP) and connection state.
- **Installed Applications Registry:** Installed programs are enumerated only to fill the user-mode application checklist.
- **Rule Configurations:** Rules are saved only locally in "%LOCALAPPDATA%\VartoFirewall\" and protected by an SHA-256 HMAC integrity check.

## 3. Data Retention & User Control
- **Ephemeral Logs:** Traffic monitoring logs live in memory only and are discarded when the program exits.
- **Purge at Will:** You can purge the stored configuration, custom rules and history at any time with the "Purge Local Data" button in Settings.
- **Clean Uninstall:** Uninstalling the product removes all local rules and configuration.
)";

}  // namespace varto
