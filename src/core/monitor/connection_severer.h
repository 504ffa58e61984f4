// Cutting live TCP connections and ending processes. A firewall rule only stops new
// traffic; these operations reset what a blocked program already has open.
//
// They keep no state and take no lock, so any thread may call them: the poll thread,
// a mode worker, the window thread, a checklist worker. Everything is best-effort and
// silent: a connection or process that cannot be handled is skipped.
//
// The traffic monitor derives from this class; the firewall manager reaches it
// through its `traffic_monitor` link.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/net_table.h"
#include "platform/process_table.h"
#include "platform/system.h"

namespace varto {

// Developer-tool process names (lower case) whose connections
// sever_all_non_dev_connections leaves alone.
inline constexpr std::array<std::string_view, 8> SEVER_EXEMPT_DEV_NAMES = {
    "pythonw.exe", "agy.exe", "code.exe", "node.exe",
    "python.exe", "antigravity.exe", "antigravity ide.exe", "language_server.exe",
};

class ConnectionSeverer {
public:
    // The three facilities must outlive this object.
    ConnectionSeverer(NetTable& net, ProcessTable& processes, SystemInfo& system);
    virtual ~ConnectionSeverer() = default;
    ConnectionSeverer(const ConnectionSeverer&) = delete;
    ConnectionSeverer& operator=(const ConnectionSeverer&) = delete;

    // Resets one IPv4 TCP connection; true when SetTcpEntry returned 0. Refuses (false,
    // nothing called) an empty address, any address holding ':' (IPv6), a local "*",
    // a remote "*" or "-", and text that is not dotted IPv4 or a port out of range.
    virtual bool sever_tcp_connection(const std::string& local_ip, int local_port, const std::string& remote_ip,
                                      int remote_port);
    // Every TCP connection of `pid` that has both ends. 0 (no pid) and 4 do nothing.
    virtual void sever_process_connections(std::uint32_t pid);
    // The same for every process of `pids`, from one reading of the connection table.
    void sever_connections_of(const std::unordered_set<std::uint32_t>& pids);
    // Every process whose path equals `exe_path` or whose name equals its file name,
    // both without regard to letter case.
    virtual void sever_app_by_path(const std::string& exe_path);
    // Every connection except those of developer tools and of `exempt_paths`
    // (compared lower-cased).
    virtual void sever_all_non_dev_connections(const std::set<std::string>& exempt_paths = {});
    // Ends the process `pid` created at `started` (its creation time as the analysis
    // read it) at once: it is opened once, its creation time compared, and it is ended
    // through that same handle, so a later process given the same id is never hit.
    // False for pid 4 and below, an unknown creation time, another process under the
    // id, and on failure.
    virtual bool kill_process(std::uint32_t pid, std::optional<std::uint64_t> started);

protected:
    NetTable& net_;
    ProcessTable& processes_;
    SystemInfo& system_;
};

}  // namespace varto
