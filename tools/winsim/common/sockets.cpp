#include "common/sockets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

#include "common/firewall_state.h"

namespace winsim {
namespace {

// The state names the socket table gives a TCP socket.
constexpr std::array<std::string_view, 12> TCP_STATES = {
    "CLOSED",     "LISTEN",  "SYN_SENT", "SYN_RECV",  "ESTABLISHED", "FIN_WAIT1",
    "FIN_WAIT2", "CLOSE_WAIT", "CLOSING", "LAST_ACK", "TIME_WAIT",   "DELETE_TCB",
};

const Json& rows_of(const Json& state) {
    static const Json none = Json::array();
    const auto found = state.find("sockets");
    if (found == state.end()) return none;
    if (!found->is_array()) throw SocketTableError("state field \"sockets\" is not an array");
    return *found;
}

std::string where(std::size_t index, const char* field) {
    return "socket row " + std::to_string(index) + ": field \"" + field + "\"";
}

std::string text_field(const Json& row, std::size_t index, const char* field, bool required) {
    const auto found = row.find(field);
    if (found == row.end()) {
        if (required) throw SocketTableError(where(index, field) + " is missing");
        return {};
    }
    if (!found->is_string()) throw SocketTableError(where(index, field) + " is not text");
    return found->get<std::string>();
}

template <typename Number>
Number number_field(const Json& row, std::size_t index, const char* field, bool required) {
    const auto found = row.find(field);
    if (found == row.end()) {
        if (required) throw SocketTableError(where(index, field) + " is missing");
        return 0;
    }
    // A parsed file holds non-negative numbers as unsigned; one built in memory may not.
    const bool whole = found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0);
    if (!whole || found->get<std::uint64_t>() > std::numeric_limits<Number>::max())
        throw SocketTableError(where(index, field) + " is not a number from 0 to " +
                               std::to_string(std::numeric_limits<Number>::max()));
    return static_cast<Number>(found->get<std::uint64_t>());
}

std::string protocol_of(const Json& row, std::size_t index) {
    if (!row.is_object()) throw SocketTableError("socket row " + std::to_string(index) + " is not an object");
    const std::string protocol = text_field(row, index, "protocol", true);
    if (protocol != "tcp" && protocol != "udp") throw SocketTableError(where(index, "protocol") + " is neither tcp nor udp");
    return protocol;
}

varto::IpFamily family_of(const std::string& address) {
    return address.find(':') != std::string::npos ? varto::IpFamily::V6 : varto::IpFamily::V4;
}

// IPv4 first, then IPv6, each in the order of the file, as the real tables come.
template <typename Row>
std::vector<Row> by_family(std::vector<Row> rows) {
    std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.family == varto::IpFamily::V4; });
    return rows;
}

void report(const std::string& error) {
    std::printf("[ERROR] simulated socket table: %s\n", error.c_str());
    std::fflush(stdout);
}

}  // namespace

std::vector<varto::TcpConnection> tcp_rows(const Json& state) {
    std::vector<varto::TcpConnection> out;
    const Json& rows = rows_of(state);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        if (protocol_of(row, i) != "tcp") continue;
        varto::TcpConnection c;
        c.local_address = text_field(row, i, "local_address", true);
        c.local_port = number_field<std::uint16_t>(row, i, "local_port", true);
        c.remote_address = text_field(row, i, "remote_address", false);
        c.remote_port = number_field<std::uint16_t>(row, i, "remote_port", false);
        c.status = text_field(row, i, "state", true);
        if (std::find(TCP_STATES.begin(), TCP_STATES.end(), c.status) == TCP_STATES.end())
            throw SocketTableError(where(i, "state") + " is no TCP state name: " + c.status);
        c.pid = number_field<std::uint32_t>(row, i, "pid", true);
        c.family = family_of(c.local_address);
        out.push_back(std::move(c));
    }
    return by_family(std::move(out));
}

std::vector<varto::UdpEndpoint> udp_rows(const Json& state) {
    std::vector<varto::UdpEndpoint> out;
    const Json& rows = rows_of(state);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        if (protocol_of(row, i) != "udp") continue;
        varto::UdpEndpoint u;
        u.local_address = text_field(row, i, "local_address", true);
        u.local_port = number_field<std::uint16_t>(row, i, "local_port", true);
        u.pid = number_field<std::uint32_t>(row, i, "pid", true);
        u.family = family_of(u.local_address);
        out.push_back(std::move(u));
    }
    return by_family(std::move(out));
}

unsigned long delete_tcb(Json& state, const varto::TcpRow& row) {
    // Documented: without administrator rights SetTcpEntry answers ERROR_ACCESS_DENIED.
    if (!elevated(state)) return SET_TCP_ENTRY_ACCESS_DENIED;
    if (row.state != varto::MIB_TCP_STATE_DELETE_TCB) return SET_TCP_ENTRY_INVALID_PARAMETER;
    const std::string local = varto::ipv4_text(row.local_addr);
    const std::string remote = varto::ipv4_text(row.remote_addr);
    const std::uint16_t local_port = varto::port_from_field(row.local_port);
    const std::uint16_t remote_port = varto::port_from_field(row.remote_port);

    const Json& rows = rows_of(state);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& candidate = rows[i];
        if (protocol_of(candidate, i) != "tcp") continue;
        if (text_field(candidate, i, "local_address", true) != local ||
            number_field<std::uint16_t>(candidate, i, "local_port", true) != local_port ||
            text_field(candidate, i, "remote_address", false) != remote ||
            number_field<std::uint16_t>(candidate, i, "remote_port", false) != remote_port) {
            continue;
        }
        Json cut = {{"local_address", local},
                    {"local_port", local_port},
                    {"remote_address", remote},
                    {"remote_port", remote_port},
                    {"pid", number_field<std::uint32_t>(candidate, i, "pid", true)}};
        state["sockets"].erase(i);
        if (!state.contains("severed") || !state["severed"].is_array()) state["severed"] = Json::array();
        state["severed"].push_back(std::move(cut));
        return 0;
    }
    return SET_TCP_ENTRY_NOT_FOUND;
}

std::optional<std::vector<varto::TcpConnection>> SimNetTable::tcp_connections() {
    std::vector<varto::TcpConnection> rows;
    std::string error;
    if (!update_state(
            [&](Json& state) {
                rows = tcp_rows(state);
                return false;
            },
            error)) {
        report(error);
        return std::nullopt;
    }
    return rows;
}

std::optional<std::vector<varto::UdpEndpoint>> SimNetTable::udp_endpoints() {
    std::vector<varto::UdpEndpoint> rows;
    std::string error;
    if (!update_state(
            [&](Json& state) {
                rows = udp_rows(state);
                return false;
            },
            error)) {
        report(error);
        return std::nullopt;
    }
    return rows;
}

unsigned long SimNetTable::set_tcp_entry(const varto::TcpRow& row) {
    unsigned long result = SET_TCP_ENTRY_NOT_FOUND;
    std::string error;
    if (!update_state(
            [&](Json& state) {
                result = delete_tcb(state, row);
                return result == 0;
            },
            error)) {
        report(error);
        // Nothing was cut; any answer but 0 tells the caller so.
        return SET_TCP_ENTRY_INVALID_PARAMETER;
    }
    return result;
}

}  // namespace winsim
