/*
 * Holds socket tables the test fills and lets a connection be cut by passing in its row.
 * Connections store addresses as text and ports as plain numbers, whereas rows use the system's
 * field form, so matching and describing both go through the conversion helpers.
 */
#include "fakes/fake_net_table.h"

#include <algorithm>

namespace varto::testing {

std::string describe_row(const TcpRow& row) {
    return ipv4_text(row.local_addr) + ":" + std::to_string(port_from_field(row.local_port)) + "->" +
           ipv4_text(row.remote_addr) + ":" + std::to_string(port_from_field(row.remote_port));
}

std::optional<std::vector<TcpConnection>> FakeNetTable::tcp_connections() {
    std::lock_guard lock(mutex_);
    // Counted before the readability check, so failed reads are included.
    ++tcp_reads_;
    if (!tcp_readable) return std::nullopt;
    return tcp;
}

std::optional<std::vector<UdpEndpoint>> FakeNetTable::udp_endpoints() {
    std::lock_guard lock(mutex_);
    if (!udp_readable) return std::nullopt;
    return udp;
}

unsigned long FakeNetTable::set_tcp_entry(const TcpRow& row) {
    std::lock_guard lock(mutex_);
    rows_.push_back(row);
    // The row is already recorded here; a failing result or any state other than delete leaves
    // `tcp` as it was.
    if (set_result != 0 || row.state != MIB_TCP_STATE_DELETE_TCB) return set_result;
    std::erase_if(tcp, [&](const TcpConnection& c) {
        // The family test comes first, so IPv6 text never reaches ipv4_to_field; after that all
        // four endpoint fields must match.
        return c.family == IpFamily::V4 && ipv4_to_field(c.local_address) == row.local_addr &&
               port_to_field(c.local_port) == row.local_port && ipv4_to_field(c.remote_address) == row.remote_addr &&
               port_to_field(c.remote_port) == row.remote_port;
    });
    return 0;
}

void FakeNetTable::add_established(std::uint32_t pid, const std::string& local, std::uint16_t local_port,
                                   const std::string& remote, std::uint16_t remote_port) {
    std::lock_guard lock(mutex_);
    TcpConnection c;
    // The local address alone decides the family.
    c.family = local.find(':') != std::string::npos ? IpFamily::V6 : IpFamily::V4;
    c.local_address = local;
    c.local_port = local_port;
    c.remote_address = remote;
    c.remote_port = remote_port;
    c.status = "ESTABLISHED";
    c.pid = pid;
    tcp.push_back(c);
}

std::vector<std::string> FakeNetTable::severed() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const TcpRow& row : rows_) out.push_back(describe_row(row));
    return out;
}

std::vector<TcpRow> FakeNetTable::rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

int FakeNetTable::tcp_reads() const {
    std::lock_guard lock(mutex_);
    return tcp_reads_;
}

}  // namespace varto::testing
