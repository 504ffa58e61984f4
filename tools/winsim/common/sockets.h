// The simulated machine's socket table, for a test build of the main program: under
// Wine the real table names no owning process and SetTcpEntry cuts nothing, so a test
// lists sockets owned by real processes in the state file instead, and reads back
// which connections the program cut.
//
// State fields (both optional; absent means empty):
//   "sockets": [ {"protocol": "tcp"|"udp", "local_address": "10.0.0.5", "local_port": 50000,
//                 "remote_address": "93.184.216.34", "remote_port": 443,   (tcp, optional)
//                 "state": "ESTABLISHED",                                   (tcp)
//                 "pid": 1234} ]
//   "severed": [ {"local_address", "local_port", "remote_address", "remote_port", "pid"} ]
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "common/state.h"
#include "platform/net_table.h"

namespace winsim {

// A socket row the table cannot be read with; the message names the row and field.
class SocketTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SetTcpEntry's answers: a row that is not a control-block deletion, and a row that
// names no simulated connection.
constexpr unsigned long SET_TCP_ENTRY_INVALID_PARAMETER = 87;  // ERROR_INVALID_PARAMETER
constexpr unsigned long SET_TCP_ENTRY_NOT_FOUND = 1168;        // ERROR_NOT_FOUND
constexpr unsigned long SET_TCP_ENTRY_ACCESS_DENIED = 5;       // ERROR_ACCESS_DENIED

// The TCP rows of `state`, IPv4 first, then IPv6 (an address holding ':'), each
// family in the order of the file. Throws SocketTableError on a malformed row.
std::vector<varto::TcpConnection> tcp_rows(const Json& state);
// The UDP rows, in the same order.
std::vector<varto::UdpEndpoint> udp_rows(const Json& state);

// What SetTcpEntry does to the simulated table: a deletion of the control block of an
// IPv4 TCP row removes that row from "sockets" and appends it to "severed"; returns 0
// then, else one of the codes above and leaves the state as it was.
unsigned long delete_tcb(Json& state, const varto::TcpRow& row);

// NetTable over the state file named by WINSIM_STATE: every call is one locked read
// (and, for a cut, write) of the file. A state that cannot be read or holds a
// malformed row gives no table, with an "[ERROR] " line on stdout.
class SimNetTable final : public varto::NetTable {
public:
    std::optional<std::vector<varto::TcpConnection>> tcp_connections() override;
    std::optional<std::vector<varto::UdpEndpoint>> udp_endpoints() override;
    unsigned long set_tcp_entry(const varto::TcpRow& row) override;
};

}  // namespace winsim
