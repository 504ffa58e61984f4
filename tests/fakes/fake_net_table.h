// NetTable for tests: the socket tables are public fields; set_tcp_entry records each
// row and, when it succeeds, drops the connection it names from `tcp`, as a real cut
// would. Safe to call from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net_table.h"

namespace varto::testing {

// A severed connection read back from its row: "10.0.0.5:50000->93.184.216.34:443".
std::string describe_row(const TcpRow& row);

class FakeNetTable : public NetTable {
public:
    std::optional<std::vector<TcpConnection>> tcp_connections() override;
    std::optional<std::vector<UdpEndpoint>> udp_endpoints() override;
    unsigned long set_tcp_entry(const TcpRow& row) override;

    // An established IPv4 or IPv6 connection (IPv6 when an address holds ':').
    void add_established(std::uint32_t pid, const std::string& local, std::uint16_t local_port,
                         const std::string& remote, std::uint16_t remote_port);
    // Every row passed to set_tcp_entry, in order, as describe_row gives them.
    std::vector<std::string> severed() const;
    std::vector<TcpRow> rows() const;
    // How often the TCP table was read.
    int tcp_reads() const;

    std::vector<TcpConnection> tcp;
    std::vector<UdpEndpoint> udp;
    // Each table fails on its own, as either read can fail in the system.
    bool tcp_readable = true;
    bool udp_readable = true;
    // What set_tcp_entry answers; 0 is success.
    unsigned long set_result = 0;

private:
    mutable std::mutex mutex_;
    std::vector<TcpRow> rows_;
    int tcp_reads_ = 0;
};

}  // namespace varto::testing
