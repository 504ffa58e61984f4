// What the threat analysis is given for one socket, and what it gives back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/defense/file_reputation.h"

namespace varto {

enum class Direction { Inbound, Outbound };

// "INBOUND" or "OUTBOUND", the text a connection record shows.
inline std::string_view direction_text(Direction direction) {
    return direction == Direction::Inbound ? "INBOUND" : "OUTBOUND";
}

// One socket of one poll, as the monitor saw it.
struct SocketEvent {
    std::uint32_t pid = 0;     // 0 when the socket table names no process
    std::string process_name;  // from the process lookup ("Unknown" when it failed)
    std::string exe_path;      // may be empty
    std::string local_ip;      // not used by the rules; kept for the record
    std::uint16_t local_port = 0;
    std::string remote_ip = "*";  // "*" when the socket has no remote end
    std::uint16_t remote_port = 0;
    Direction direction = Direction::Outbound;
    // When the process started, an exact value (for example its creation FILETIME) that
    // differs between a process and a later one given the same id. When the monitor
    // knows it, the command line read for the encoded-command rule is kept for that
    // process instead of being read again for every socket of every poll.
    std::optional<std::uint64_t> process_started;
};

// What the analysis finds of one process rather than of one socket: the same for every
// socket the process owns within one poll, so the monitor has it worked out once per
// process and hands it back with each socket.
struct ProcessFindings {
    FileMetadata metadata;
    bool masquerading = false;  // a core Windows name running from outside System32
    // The encoded-command rule's look at the command line, taken when a socket first
    // needs it: whether it was taken, and the indicator it found.
    bool command_line_examined = false;
    std::optional<std::string> command_line_indicator;
    std::string command_line_start;  // first characters of the lower-cased line
};

inline constexpr std::string_view SEVERITY_NORMAL = "NORMAL";
inline constexpr std::string_view SEVERITY_CRITICAL = "CRITICAL";
inline constexpr std::string_view SEVERITY_HIGH = "HIGH";
inline constexpr std::string_view SEVERITY_MEDIUM = "MEDIUM";

inline constexpr std::string_view ACTION_ALLOW = "ALLOW";
inline constexpr std::string_view ACTION_BLOCK = "BLOCK";
inline constexpr std::string_view ACTION_BLOCK_AND_TERMINATE = "BLOCK_AND_TERMINATE";
inline constexpr std::string_view ACTION_PROMPT_USER = "PROMPT_USER";

// The result of analyze_event.
struct ThreatReport {
    bool is_threat = false;
    std::string severity{SEVERITY_NORMAL};
    std::optional<std::string> reason;                  // empty when no threat
    std::optional<std::string> behavioral_explanation;  // empty when no threat
    std::string action_recommended{ACTION_ALLOW};
    FileMetadata metadata;  // always filled: the monitor shows publisher, signature and hash

    bool operator==(const ThreatReport&) const = default;
};

// One detected threat, kept in memory and written to the sealed log.
struct ThreatEvent {
    std::string timestamp;  // local "YYYY-MM-DD HH:MM:SS"
    std::uint32_t pid = 0;
    std::string process;
    std::string path;
    std::string remote;  // "address:port" ("*:0" for a listening socket)
    std::string severity;
    std::string reason;
    std::string explanation;

    bool operator==(const ThreatEvent&) const = default;
};

}  // namespace varto
