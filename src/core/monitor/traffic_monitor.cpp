#include "core/monitor/traffic_monitor.h"

#include <algorithm>
#include <cstdio>

namespace varto {
namespace {

constexpr const char* SYSTEM_NAME = "System";
constexpr const char* SYSTEM_PATH = "C:\\Windows\\System32\\ntoskrnl.exe";

bool is_unset_address(const std::string& address) {
    return address == "*" || address == "0.0.0.0" || address == "::";
}

}  // namespace

TrafficMonitor::TrafficMonitor(ConfigManager& config, FirewallManager* firewall, ThreatAnalysis& defense,
                               MonitorServices services)
    : ConnectionSeverer(services.net, services.processes, services.system),
      config_(config),
      firewall_(firewall),
      defense_(defense),
      clock_(services.clock),
      system_folders_(SystemFolders::from_root(services.system.get_env("SystemRoot").value_or("C:\\Windows"))) {}

TrafficMonitor::~TrafficMonitor() {
    std::lock_guard control(control_mutex_);
    running_ = false;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TrafficMonitor::start() {
    std::lock_guard control(control_mutex_);
    if (running_) return;
    // A loop from an earlier stop may still be finishing its socket; it ends on its own
    // (running_ is false), and must be gone before running_ turns true again, or it
    // would carry on beside the new one and never be joined.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void TrafficMonitor::stop() {
    std::lock_guard control(control_mutex_);
    {
        // Under the wake mutex, so the loop cannot miss the change between its check
        // and its wait.
        std::lock_guard guard(wake_mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    // Wait at most a second: the poll gives up at its next socket, and the thread is
    // joined at the next start or at destruction.
    std::unique_lock guard(wake_mutex_);
    wake_.wait_for(guard, std::chrono::seconds(1), [this] { return !polling_; });
}

void TrafficMonitor::loop() {
    while (running_) {
        {
            std::lock_guard guard(wake_mutex_);
            polling_ = true;
        }
        poll(&running_);
        {
            std::lock_guard guard(wake_mutex_);
            polling_ = false;
        }
        wake_.notify_all();
        std::unique_lock guard(wake_mutex_);
        wake_.wait_for(guard, POLL_INTERVAL, [this] { return !running_; });
    }
}

void TrafficMonitor::set_on_traffic_update(TrafficUpdateCallback callback) {
    std::lock_guard guard(callbacks_mutex_);
    callbacks_.on_traffic_update = std::move(callback);
}

void TrafficMonitor::set_on_prompt_request(PromptRequestCallback callback) {
    std::lock_guard guard(callbacks_mutex_);
    callbacks_.on_prompt_request = std::move(callback);
}

void TrafficMonitor::set_on_threat_alert(ThreatAlertCallback callback) {
    std::lock_guard guard(callbacks_mutex_);
    callbacks_.on_threat_alert = std::move(callback);
}

TrafficMonitor::Callbacks TrafficMonitor::installed_callbacks() const {
    std::lock_guard guard(callbacks_mutex_);
    return callbacks_;
}

std::pair<std::string, std::string> TrafficMonitor::_get_process_info(std::uint32_t pid) {
    ProcessIdentity process = lookup_process(pid);
    return {std::move(process.name), std::move(process.path)};
}

TrafficMonitor::ProcessIdentity TrafficMonitor::lookup_process(std::uint32_t pid) {
    if (pid == 0 || pid == 4) return {SYSTEM_NAME, SYSTEM_PATH, std::nullopt};
    const double now = clock_.now();
    // Read on every lookup, not kept: within the cache's 5 seconds the id may already
    // name another process, whose command line the threat analysis must examine
    // afresh. A time that cannot be read (the process has just ended) is no sign of
    // another process, and the cached entry still names the one that owned the socket.
    const std::optional<std::uint64_t> started = processes_.creation_time(pid);
    {
        std::lock_guard guard(proc_cache_mutex_);
        const auto it = _proc_cache.find(pid);
        if (it != _proc_cache.end() && now - it->second.time < PROC_CACHE_SECONDS &&
            (!started || it->second.process.started == started)) {
            return it->second.process;
        }
    }
    // The query runs outside the lock: the window thread must not wait for it.
    auto info = processes_.info(pid, ProcessFields::NameAndPath);
    if (!info) return {"Unknown", "", std::nullopt};
    ProcessIdentity process{std::move(info->name), std::move(info->path), info->started};
    std::lock_guard guard(proc_cache_mutex_);
    _proc_cache[pid] = CachedProcess{now, process};
    if (_proc_cache.size() > _MAX_PROC_CACHE) {
        std::vector<std::pair<double, std::uint32_t>> by_age;
        by_age.reserve(_proc_cache.size());
        for (const auto& [key, entry] : _proc_cache) by_age.emplace_back(entry.time, key);
        std::partial_sort(by_age.begin(), by_age.begin() + _PROC_CACHE_EVICT, by_age.end());
        for (std::size_t i = 0; i < _PROC_CACHE_EVICT; ++i) _proc_cache.erase(by_age[i].second);
    }
    return process;
}

std::size_t TrafficMonitor::process_cache_size() const {
    std::lock_guard guard(proc_cache_mutex_);
    return _proc_cache.size();
}

std::string TrafficMonitor::_determine_status_and_action(const std::string& exe_path, const std::string& proc_name,
                                                         const std::string& mode, ConnectionRecord& conn_info) {
    return decide(exe_path, proc_name, mode, DecisionSnapshot::from(config_.snapshot()),
                  installed_callbacks().on_prompt_request, conn_info);
}

std::string TrafficMonitor::decide(const std::string& exe_path, const std::string& proc_name, const std::string& mode,
                                   const DecisionSnapshot& decisions, const PromptRequestCallback& on_prompt_request,
                                   ConnectionRecord& conn_info) {
    const VerdictStep step = decide_verdict(exe_path, proc_name, mode, decisions, system_folders_);
    if (!step.prompt_kind || (step.prompt_needs_path && exe_path.empty())) return *step.verdict;

    const double now = clock_.now();
    const auto last = last_prompt_time.find(exe_path);
    if (now - (last == last_prompt_time.end() ? 0.0 : last->second) > step.prompt_interval) {
        last_prompt_time[exe_path] = now;
        conn_info.prompt_mode = *step.prompt_kind;
        if (on_prompt_request) {
            // The request gets its own copy: the poll goes on changing its record
            // (the verdict is set after this) while the window reads the request.
            std::thread([callback = on_prompt_request, record = conn_info] {
                try {
                    callback(record);
                } catch (...) {
                }
            }).detach();
        }
    }
    return *step.verdict;
}

bool TrafficMonitor::handle_socket(const std::string& mode, const DecisionSnapshot& decisions,
                                   const Callbacks& callbacks, std::uint32_t pid, const std::string& local_ip,
                                   std::uint16_t local_port, const std::string& remote_ip, std::uint16_t remote_port,
                                   const char* protocol, const std::string& status, const std::string& timestamp,
                                   std::vector<ConnectionRecord>& poll) {
    ProcessIdentity process = lookup_process(pid);
    const bool inbound = status == "LISTEN" || is_unset_address(remote_ip);

    SocketEvent event;
    event.pid = pid;
    event.process_name = std::move(process.name);
    event.exe_path = std::move(process.path);
    event.process_started = process.started;
    event.local_ip = local_ip;
    event.local_port = local_port;
    event.remote_ip = remote_ip;
    event.remote_port = remote_port;
    event.direction = inbound ? Direction::Inbound : Direction::Outbound;
    const ThreatReport report = defense_.analyze_event(event);

    ConnectionRecord record;
    record.timestamp = timestamp;
    record.pid = pid;
    record.process = std::move(event.process_name);
    record.path = std::move(event.exe_path);
    const std::string& name = record.process;
    const std::string& path = record.path;
    record.publisher = report.metadata.publisher.empty() ? "Unknown" : report.metadata.publisher;
    record.signature = report.metadata.signature_valid ? "[Valid]" : "[Unsigned]";
    record.sha256 = report.metadata.sha256;
    record.local = local_ip + ":" + std::to_string(local_port);
    record.remote = remote_port != 0 ? remote_ip + ":" + std::to_string(remote_port) : "-";
    record.remote_ip = remote_ip;
    record.remote_port = remote_port;
    record.protocol = protocol;
    record.status = status.empty() ? "OPEN" : status;
    record.direction = std::string(direction_text(event.direction));
    record.threat = report.is_threat;
    record.threat_reason = report.reason.value_or("");
    record.behavioral_explanation = report.behavioral_explanation.value_or("");

    std::string verdict;
    if (report.is_threat) {
        if (callbacks.on_threat_alert) callbacks.on_threat_alert(report, record);
        if (report.action_recommended == ACTION_BLOCK_AND_TERMINATE && pid > 4) kill_process(pid);
        verdict = VERDICT_BLOCKED_TEXT;
    } else {
        verdict = decide(path, name, mode, decisions, callbacks.on_prompt_request, record);
    }
    record.mode_action = verdict;

    if (verdict == VERDICT_BLOCKED_TEXT && pid > 4) {
        sever_process_connections(pid);
        if (!remote_ip.empty() && !is_unset_address(remote_ip) && remote_ip != "-") defense_.append_blocked_retry(pid);
    }
    poll.push_back(std::move(record));
    return true;
}

void TrafficMonitor::poll_once() { poll(nullptr); }

void TrafficMonitor::poll(const std::atomic<bool>* keep_going) {
    try {
        const auto tcp = net_.tcp_connections();
        const auto udp = net_.udp_endpoints();
        if (!tcp || !udp) return;
        const std::string mode = config_.get_mode();
        const DecisionSnapshot decisions = DecisionSnapshot::from(config_.snapshot());
        const Callbacks callbacks = installed_callbacks();
        const std::string stamp = clock_.local_timestamp();
        const std::string timestamp = stamp.size() >= 19 ? stamp.substr(11, 8) : stamp;
        // A stopped loop gives up between sockets: one socket's analysis can take long
        // (a first signature check), a whole table far longer than stop() waits.
        const auto stopped = [keep_going] { return keep_going != nullptr && !keep_going->load(); };

        std::vector<ConnectionRecord> poll;
        poll.reserve(tcp->size() + udp->size());
        for (const auto& c : *tcp) {
            if (stopped()) return;
            try {
                handle_socket(mode, decisions, callbacks, c.pid, c.local_address.empty() ? "*" : c.local_address,
                              c.local_port, c.remote_address.empty() ? "*" : c.remote_address, c.remote_port, "TCP",
                              c.status, timestamp, poll);
            } catch (...) {
                // One socket's failure drops only its record.
            }
        }
        for (const auto& u : *udp) {
            if (stopped()) return;
            try {
                handle_socket(mode, decisions, callbacks, u.pid, u.local_address.empty() ? "*" : u.local_address,
                              u.local_port, "*", 0, "UDP", "", timestamp, poll);
            } catch (...) {
            }
        }
        // The window gets a copy of its own; the poll itself becomes the latest list.
        std::optional<std::vector<ConnectionRecord>> for_window;
        if (callbacks.on_traffic_update) for_window = poll;
        {
            std::lock_guard guard(lock);
            // Of a poll longer than the log, only its newest records would stay.
            const std::size_t first = poll.size() > CONNECTIONS_LOG_CAPACITY ? poll.size() - CONNECTIONS_LOG_CAPACITY : 0;
            for (std::size_t i = first; i < poll.size(); ++i) {
                if (connections_log.size() == CONNECTIONS_LOG_CAPACITY) connections_log.pop_front();
                connections_log.push_back(poll[i]);
            }
            active_connections = std::move(poll);
        }
        if (for_window) callbacks.on_traffic_update(*for_window);
    } catch (...) {
        // A failing poll is skipped silently; the next follows after the interval.
    }
}

}  // namespace varto
