// One socket of one poll, as the monitor shows it to the window and keeps in its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varto {

inline constexpr const char* VERDICT_ALLOWED_TEXT = "ALLOWED";
inline constexpr const char* VERDICT_BLOCKED_TEXT = "BLOCKED";
inline constexpr const char* VERDICT_PENDING_TEXT = "PENDING_APPROVAL";

struct ConnectionRecord {
    std::string timestamp;  // local "%H:%M:%S" of the poll
    std::uint32_t pid = 0;
    std::string process;
    std::string path;       // empty when it cannot be read
    std::string publisher;  // "Unknown" when not known
    std::string signature;  // "[Valid]" or "[Unsigned]"
    std::string sha256;
    std::string local;      // "address:port", "*:0" without a local address
    std::string remote;     // "address:port", or "-" when the remote port is 0
    std::string remote_ip;  // "*" without a remote end
    std::uint16_t remote_port = 0;
    std::string protocol;   // "TCP" or "UDP"
    std::string status;     // the table's state name, "OPEN" when it gives none
    std::string direction;  // "INBOUND" or "OUTBOUND"
    bool threat = false;
    std::string threat_reason;
    std::string behavioral_explanation;
    std::string mode_action;                 // the verdict
    std::optional<std::string> prompt_mode;  // "windows", "user" or "strict" when a prompt was asked

    bool operator==(const ConnectionRecord&) const = default;
};

}  // namespace varto
