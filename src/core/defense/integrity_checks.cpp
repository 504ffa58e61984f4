// The firewall service and DNS checks of AdvancedTamperDefense: they look at the
// machine rather than at a connection and keep no state.
#include <exception>

#include "core/defense/tamper_defense.h"
#include "platform/text.h"

namespace varto {

namespace {

RunOptions captured() {
    RunOptions options;
    options.output = OutputMode::Capture;
    return options;
}

// Any entry of a comma-separated server list that points back at this machine.
bool lists_loopback_server(const std::string& servers) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = servers.find(',', start);
        const std::string entry =
            trim(std::string_view(servers).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (entry.starts_with("127.") || entry == "::1") return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

bool AdvancedTamperDefense::verify_firewall_service_health() {
    // The state number, not sc's text: the word RUNNING is translated on a localized
    // Windows. A state that cannot be read counts as not running.
    try {
        return services_.service_status.is_running(std::string(FIREWALL_SERVICE)).value_or(false);
    } catch (const std::exception&) {
        return false;
    }
}

bool AdvancedTamperDefense::heal_firewall_service() {
    try {
        ProcessRunner& processes = services_.processes;
        // "start=" and its value are two arguments, as sc requires.
        const RunResult configured =
            processes.run(sc_exe_, {"config", std::string(FIREWALL_SERVICE), "start=", "auto"}, captured());
        if (!configured.started) return false;
        const RunResult started = processes.run(net_exe_, {"start", std::string(FIREWALL_SERVICE)}, captured());
        if (!started.started) return false;
        return verify_firewall_service_health();
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<bool, std::string> AdvancedTamperDefense::check_dns_hijacking() {
    const std::pair<bool, std::string> verified{false, std::string(DNS_VERIFIED)};
    Registry& registry = services_.registry;
    const std::string key(INTERFACES_KEY);
    std::vector<std::string> interfaces;
    try {
        interfaces = registry.subkeys(RegRoot::LocalMachine, RegView::Default, key);
    } catch (const std::exception&) {
        return verified;
    }
    for (const std::string& guid : interfaces) {
        try {
            const auto servers = registry.read_string(RegRoot::LocalMachine, RegView::Default, key + "\\" + guid,
                                                      "NameServer");
            if (!servers || servers->empty()) continue;
            const bool null_dns = servers->find("0.0.0.0") != std::string::npos;
            if (null_dns && !lists_loopback_server(*servers)) {
                return {true, "Suspicious DNS override on interface " + guid + ": " + *servers};
            }
        } catch (const std::exception&) {
            continue;
        }
    }
    return verified;
}

}  // namespace varto
