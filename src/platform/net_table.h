// The machine's socket tables (TCP connections and UDP endpoints, IPv4 and IPv6, with
// their owning process ids) and the one change made to them: deleting a TCP control
// block, which resets an open IPv4 connection at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varto {

enum class IpFamily { V4, V6 };

// One TCP socket. Addresses are text as the table gives them: IPv4 dotted, IPv6 in
// its shortest form without brackets or zone.
struct TcpConnection {
    IpFamily family = IpFamily::V4;
    std::string local_address;
    std::uint16_t local_port = 0;
    // Empty (port 0) when the socket has no remote end: listening sockets and sockets
    // whose remote address and port are both zero.
    std::string remote_address;
    std::uint16_t remote_port = 0;
    // "CLOSED", "LISTEN", "SYN_SENT", "SYN_RECV", "ESTABLISHED", "FIN_WAIT1", "FIN_WAIT2",
    // "CLOSE_WAIT", "CLOSING", "LAST_ACK", "TIME_WAIT", "DELETE_TCB"; empty for a state
    // the table reports that has no name here.
    std::string status;
    // 0 when the table does not say (Wine reports 0 for every socket).
    std::uint32_t pid = 0;
};

// One UDP endpoint: only a local end and no state.
struct UdpEndpoint {
    IpFamily family = IpFamily::V4;
    std::string local_address;
    std::uint16_t local_port = 0;
    std::uint32_t pid = 0;
};

// The Windows MIB_TCPROW: five 32-bit fields in this order, addresses and ports in
// network byte order as they lie in memory.
struct TcpRow {
    std::uint32_t state = 0;
    std::uint32_t local_addr = 0;
    std::uint32_t local_port = 0;
    std::uint32_t remote_addr = 0;
    std::uint32_t remote_port = 0;
};

inline constexpr std::uint32_t MIB_TCP_STATE_DELETE_TCB = 12;

class NetTable {
public:
    virtual ~NetTable() = default;
    // Every TCP socket, IPv4 first, then IPv6; nullopt when the table cannot be read.
    virtual std::optional<std::vector<TcpConnection>> tcp_connections() = 0;
    // Every UDP endpoint, IPv4 first, then IPv6; nullopt when the table cannot be read.
    virtual std::optional<std::vector<UdpEndpoint>> udp_endpoints() = 0;
    // SetTcpEntry with `row`; returns its result code (0 is success).
    virtual unsigned long set_tcp_entry(const TcpRow& row) = 0;
};

// --- Portable helpers, shared by every NetTable and tested natively. ---

// Strict dotted-decimal IPv4 ("192.168.1.10") to the MIB field: the four bytes in
// network order in memory, so 192.168.1.10 reads 0x0A01A8C0 on little-endian.
std::optional<std::uint32_t> ipv4_to_field(std::string_view text);
// The port in network byte order in the low 16 bits: 443 -> memory bytes 01 BB 00 00.
std::uint32_t port_to_field(std::uint16_t port);
// A row that deletes the control block of the connection; nullopt when an address is
// not dotted IPv4 or a port is outside 0..65535.
std::optional<TcpRow> delete_tcb_row(std::string_view local_address, int local_port,
                                     std::string_view remote_address, int remote_port);

// The inverse of the field layout: a MIB address field back to dotted text.
std::string ipv4_text(std::uint32_t field);
// Sixteen bytes in network order to the shortest text form ("::1", "fe80::1",
// "::ffff:10.0.0.1").
std::string ipv6_text(const unsigned char (&bytes)[16]);
// A port field of the socket tables (network order in the low 16 bits) to its value.
std::uint16_t port_from_field(std::uint32_t field);
// MIB_TCP_STATE_* number to the status text of TcpConnection.
std::string tcp_state_name(std::uint32_t state);

}  // namespace varto
