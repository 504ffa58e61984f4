#include "core/monitor/connection_severer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

// Process 0 is the idle process and 4 the kernel: never severed, never ended.
bool is_system_pid(std::uint32_t pid) { return pid == 0 || pid == 4; }

bool is_dev_tool_name(const std::string& lower_name) {
    return std::find(SEVER_EXEMPT_DEV_NAMES.begin(), SEVER_EXEMPT_DEV_NAMES.end(), lower_name) !=
           SEVER_EXEMPT_DEV_NAMES.end();
}

// What exempts a process from sever_all_non_dev_connections.
struct Exemptions {
    std::set<std::string> paths;       // lower-cased
    std::vector<std::string> dev_roots;  // lower-cased

    bool exempt(const std::string& name, const std::string& path) const {
        if (is_dev_tool_name(winpath::lower(name))) return true;
        if (path.empty()) return false;
        const std::string lower_path = winpath::lower(path);
        for (const std::string& root : dev_roots) {
            if (lower_path.starts_with(root)) return true;
        }
        return paths.contains(lower_path);
    }
};

}  // namespace

ConnectionSeverer::ConnectionSeverer(NetTable& net, ProcessTable& processes, SystemInfo& system)
    : net_(net), processes_(processes), system_(system) {}

bool ConnectionSeverer::sever_tcp_connection(const std::string& local_ip, int local_port,
                                             const std::string& remote_ip, int remote_port) {
    if (local_ip.empty() || remote_ip.empty()) return false;
    // Only IPv4 control blocks can be deleted this way.
    if (local_ip.find(':') != std::string::npos || remote_ip.find(':') != std::string::npos) return false;
    if (local_ip == "*" || remote_ip == "*" || remote_ip == "-") return false;
    const std::optional<TcpRow> row = delete_tcb_row(local_ip, local_port, remote_ip, remote_port);
    if (!row) return false;
    return net_.set_tcp_entry(*row) == 0;
}

void ConnectionSeverer::sever_process_connections(std::uint32_t pid) { sever_connections_of({pid}); }

void ConnectionSeverer::sever_connections_of(const std::unordered_set<std::uint32_t>& pids) {
    if (std::all_of(pids.begin(), pids.end(), is_system_pid)) return;
    const auto connections = net_.tcp_connections();
    if (!connections) return;
    for (const TcpConnection& c : *connections) {
        if (is_system_pid(c.pid) || !pids.contains(c.pid) || c.local_address.empty() || c.remote_address.empty())
            continue;
        (void)sever_tcp_connection(c.local_address, c.local_port, c.remote_address, c.remote_port);
    }
}

void ConnectionSeverer::sever_app_by_path(const std::string& exe_path) {
    if (exe_path.empty()) return;
    const std::string target = winpath::lower(exe_path);
    const std::string target_name = winpath::lower(winpath::file_name(exe_path));
    const auto processes = processes_.list(ProcessFields::NameAndPath);
    if (!processes) return;
    for (const ProcessInfo& process : *processes) {
        const std::string path = winpath::lower(process.path);
        const std::string name = winpath::lower(process.name);
        // Every process with the same file name is cut, whatever its folder.
        const bool matches = (!path.empty() && path == target) || (!name.empty() && name == target_name);
        if (matches) sever_process_connections(process.pid);
    }
}

void ConnectionSeverer::sever_all_non_dev_connections(const std::set<std::string>& exempt_paths) {
    Exemptions exemptions;
    for (const std::string& path : exempt_paths) exemptions.paths.insert(winpath::lower(path));
    // As the system reports it: these folders decide whose connections stay.
    if (const std::string local_app_data = system_.known_folder(KnownFolder::LocalAppData); !local_app_data.empty()) {
        const std::string programs = winpath::join(winpath::lower(local_app_data), "programs");
        exemptions.dev_roots.push_back(winpath::join(programs, "antigravity"));
        exemptions.dev_roots.push_back(winpath::join(programs, "antigravity ide"));
    }

    // One listing serves the lookups of the first pass and the whole second pass; a
    // pid it does not hold (a process started since) is asked for on its own.
    const auto processes = processes_.list(ProcessFields::NameAndPath);
    std::map<std::uint32_t, const ProcessInfo*> by_pid;
    if (processes) {
        for (const ProcessInfo& process : *processes) by_pid.emplace(process.pid, &process);
    }
    const auto exempt_owner = [&](std::uint32_t pid) {
        if (const auto found = by_pid.find(pid); found != by_pid.end()) {
            return exemptions.exempt(found->second->name, found->second->path);
        }
        // A process that cannot be looked up has nothing that exempts it.
        const auto owner = processes_.info(pid, ProcessFields::NameAndPath);
        return owner && exemptions.exempt(owner->name, owner->path);
    };

    // First pass: established connections straight from the machine's table.
    if (const auto connections = net_.tcp_connections()) {
        for (const TcpConnection& c : *connections) {
            if (c.status != "ESTABLISHED" || c.local_address.empty() || c.remote_address.empty() || c.pid <= 4) {
                continue;
            }
            if (exempt_owner(c.pid)) continue;
            (void)sever_tcp_connection(c.local_address, c.local_port, c.remote_address, c.remote_port);
        }
    }

    // Second pass: whatever each remaining process still holds, in any state.
    if (!processes) return;
    for (const ProcessInfo& process : *processes) {
        if (is_system_pid(process.pid) || exemptions.exempt(process.name, process.path)) continue;
        sever_process_connections(process.pid);
    }
}

bool ConnectionSeverer::kill_process(std::uint32_t pid, std::optional<std::uint64_t> started) {
    if (pid <= 4 || !started) return false;
    const std::unique_ptr<ProcessHandle> process = processes_.open(pid);
    if (!process || process->creation_time() != started) return false;
    return process->terminate(1);
}

}  // namespace varto
