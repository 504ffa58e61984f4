#include "platform/win32/win32_net_table.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>

namespace varto {
namespace {

static_assert(sizeof(TcpRow) == sizeof(MIB_TCPROW), "TcpRow must have the layout of MIB_TCPROW");

// Asks `query(buffer, &size)` until the buffer is large enough; the table can grow
// between the size query and the read.
template <typename Query>
std::optional<std::vector<unsigned char>> read_table(Query query) {
    DWORD size = 0;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD result = query(buffer.empty() ? nullptr : buffer.data(), &size);
        if (result == NO_ERROR) return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        buffer.assign(static_cast<std::size_t>(size) + 4096, 0);
        size = static_cast<DWORD>(buffer.size());
    }
    return std::nullopt;
}

std::optional<std::vector<unsigned char>> tcp_table(ULONG family) {
    return read_table([family](void* data, DWORD* size) {
        return GetExtendedTcpTable(data, size, TRUE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    });
}

std::optional<std::vector<unsigned char>> udp_table(ULONG family) {
    return read_table([family](void* data, DWORD* size) {
        return GetExtendedUdpTable(data, size, TRUE, family, UDP_TABLE_OWNER_PID, 0);
    });
}

std::string v6_text(const UCHAR (&address)[16]) {
    unsigned char bytes[16];
    std::memcpy(bytes, address, sizeof bytes);
    return ipv6_text(bytes);
}

bool all_zero(const UCHAR (&address)[16]) {
    for (const UCHAR byte : address) {
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<TcpConnection>> Win32NetTable::tcp_connections() {
    const auto v4 = tcp_table(AF_INET);
    if (!v4) return std::nullopt;
    std::vector<TcpConnection> out;
    const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; v4->size() >= sizeof(DWORD) && i < table4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table4->table[i];
        TcpConnection c;
        c.family = IpFamily::V4;
        c.local_address = ipv4_text(row.dwLocalAddr);
        c.local_port = port_from_field(row.dwLocalPort);
        // A listening socket, or one with neither remote address nor port, has no remote end.
        if (row.dwState != MIB_TCP_STATE_LISTEN && (row.dwRemoteAddr != 0 || port_from_field(row.dwRemotePort) != 0)) {
            c.remote_address = ipv4_text(row.dwRemoteAddr);
            c.remote_port = port_from_field(row.dwRemotePort);
        }
        c.status = tcp_state_name(row.dwState);
        c.pid = row.dwOwningPid;
        out.push_back(std::move(c));
    }
    // A machine without an IPv6 stack still has its IPv4 table.
    if (const auto v6 = tcp_table(AF_INET6); v6 && v6->size() >= sizeof(DWORD)) {
        const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
        for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
            TcpConnection c;
            c.family = IpFamily::V6;
            c.local_address = v6_text(row.ucLocalAddr);
            c.local_port = port_from_field(row.dwLocalPort);
            if (row.dwState != MIB_TCP_STATE_LISTEN &&
                (!all_zero(row.ucRemoteAddr) || port_from_field(row.dwRemotePort) != 0)) {
                c.remote_address = v6_text(row.ucRemoteAddr);
                c.remote_port = port_from_field(row.dwRemotePort);
            }
            c.status = tcp_state_name(row.dwState);
            c.pid = row.dwOwningPid;
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::optional<std::vector<UdpEndpoint>> Win32NetTable::udp_endpoints() {
    const auto v4 = udp_table(AF_INET);
    if (!v4) return std::nullopt;
    std::vector<UdpEndpoint> out;
    const auto* table4 = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; v4->size() >= sizeof(DWORD) && i < table4->dwNumEntries; ++i) {
        const MIB_UDPROW_OWNER_PID& row = table4->table[i];
        out.push_back(UdpEndpoint{IpFamily::V4, ipv4_text(row.dwLocalAddr), port_from_field(row.dwLocalPort),
                                  row.dwOwningPid});
    }
    if (const auto v6 = udp_table(AF_INET6); v6 && v6->size() >= sizeof(DWORD)) {
        const auto* table6 = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(v6->data());
        for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
            const MIB_UDP6ROW_OWNER_PID& row = table6->table[i];
            out.push_back(UdpEndpoint{IpFamily::V6, v6_text(row.ucLocalAddr), port_from_field(row.dwLocalPort),
                                      row.dwOwningPid});
        }
    }
    return out;
}

unsigned long Win32NetTable::set_tcp_entry(const TcpRow& row) {
    MIB_TCPROW native{};
    std::memcpy(&native, &row, sizeof native);
    return SetTcpEntry(&native);
}

}  // namespace varto
