// NetTable over iphlpapi: GetExtendedTcpTable / GetExtendedUdpTable with owning
// process ids, SetTcpEntry.
#pragma once

#include "platform/net_table.h"

namespace varto {

class Win32NetTable final : public NetTable {
public:
    std::optional<std::vector<TcpConnection>> tcp_connections() override;
    std::optional<std::vector<UdpEndpoint>> udp_endpoints() override;
    unsigned long set_tcp_entry(const TcpRow& row) override;
};

}  // namespace varto
