#include "core/monitor/traffic_monitor.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdio>

namespace varto {
namespace {

constexpr const char* SYSTEM_NAME = "System";
constexpr const char* SYSTEM_PATH = "C:\\Windows\\System32\\ntoskrnl.exe";

bool is_unset_address(const std::string& address) {
    return address == "*" || address == "0.0.0.0" || address == "::";
}

// "address:port", built in one piece: it is built twice for every socket.
std::string endpoint_text(const std::string& address, std::uint16_t port) {
    char digits[8];
    const char* const end = std::to_chars(std::begin(digits), std::end(digits), port).ptr;
    const char* const begin = digits;
    std::string text;
    text.reserve(address.size() + 1 + static_cast<std::size_t>(end - digits));
    text += address;
    text += ':';
    text.append(begin, end);
    return text;
}

}  // namespace

TrafficMonitor::TrafficMonitor(ConfigManager& config, FirewallManager* firewall, ThreatAnalysis& defense,
                               MonitorServices services)
    : ConnectionSeverer(services.net, services.processes, services.system),
      config_(config),
      firewall_(firewall),
      defense_(defense),
      clock_(services.clock),
      system_folders_(SystemFolders::from_root(windows_folder(services.system))) {}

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

namespace {
// Polls under way on this thread (a callback that changes the callbacks must not wait
// for the poll that called it).
thread_local int monitor_polls_on_this_thread = 0;
}  // namespace

class TrafficMonitor::HeldCallbacks {
public:
    explicit HeldCallbacks(const TrafficMonitor& monitor) : monitor_(monitor) {
        std::lock_guard guard(monitor_.callbacks_mutex_);
        callbacks = monitor_.callbacks_;
        ++monitor_.callbacks_holders_;
        ++monitor_polls_on_this_thread;
    }
    ~HeldCallbacks() {
        // The copies go first: what they hold may go as soon as a change returns.
        callbacks = {};
        --monitor_polls_on_this_thread;
        {
            std::lock_guard guard(monitor_.callbacks_mutex_);
            --monitor_.callbacks_holders_;
        }
        monitor_.callbacks_released_.notify_all();
    }
    HeldCallbacks(const HeldCallbacks&) = delete;
    HeldCallbacks& operator=(const HeldCallbacks&) = delete;

    Callbacks callbacks;

private:
    const TrafficMonitor& monitor_;
};

void TrafficMonitor::change_callbacks(const std::function<void(Callbacks&)>& change) {
    Callbacks replaced;
    std::unique_lock guard(callbacks_mutex_);
    replaced = callbacks_;
    change(callbacks_);
    if (monitor_polls_on_this_thread == 0)
        callbacks_released_.wait(guard, [this] { return callbacks_holders_ == 0; });
    guard.unlock();
    // `replaced` goes here, outside the lock: what it holds may lock on its way out.
}

void TrafficMonitor::set_on_traffic_update(TrafficUpdateCallback callback) {
    change_callbacks([&](Callbacks& callbacks) { callbacks.on_traffic_update = std::move(callback); });
}

void TrafficMonitor::set_on_prompt_request(PromptRequestCallback callback) {
    change_callbacks([&](Callbacks& callbacks) { callbacks.on_prompt_request = std::move(callback); });
}

void TrafficMonitor::set_on_threat_alert(ThreatAlertCallback callback) {
    change_callbacks([&](Callbacks& callbacks) { callbacks.on_threat_alert = std::move(callback); });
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
    const VerdictStep step =
        decide_verdict(exe_path, proc_name, mode, DecisionSnapshot::from(config_.snapshot()), system_folders_);
    return decide(step, exe_path, installed_callbacks().on_prompt_request, conn_info);
}

const std::string& TrafficMonitor::decide(const VerdictStep& step, const std::string& exe_path,
                                          const PromptRequestCallback& on_prompt_request,
                                          ConnectionRecord& conn_info) {
    if (!step.prompt_kind || (step.prompt_needs_path && exe_path.empty())) return *step.verdict;
    // Nobody to ask yet (the window is still being made): the request is not counted
    // as asked, so the first poll after the window is listening asks it.
    if (!on_prompt_request) return *step.verdict;

    const double now = clock_.now();
    const auto last = last_prompt_time.find(exe_path);
    if (now - (last == last_prompt_time.end() ? 0.0 : last->second) > step.prompt_interval) {
        last_prompt_time[exe_path] = now;
        conn_info.prompt_mode = *step.prompt_kind;
        // The request gets its own copy: the poll goes on changing its record (the
        // verdict is set after this) while the window reads the request.
        std::thread([callback = on_prompt_request, record = conn_info] {
            try {
                callback(record);
            } catch (...) {
            }
        }).detach();
    }
    return *step.verdict;
}

TrafficMonitor::PollProcess& TrafficMonitor::poll_process(std::uint32_t pid, PollContext& context) {
    if (const auto found = context.processes.find(pid); found != context.processes.end()) return found->second;
    ProcessIdentity identity = lookup_process(pid);
    PollProcess process;
    process.event.pid = pid;
    process.event.process_name = std::move(identity.name);
    process.event.exe_path = std::move(identity.path);
    process.event.process_started = identity.started;
    process.findings = defense_.examine_process(process.event);
    const std::optional<bool> this_run = session_ ? session_->decision(process.event.exe_path) : std::nullopt;
    if (this_run) {
        process.step = VerdictStep{};
        process.step.verdict = *this_run ? VERDICT_ALLOWED_TEXT : VERDICT_BLOCKED_TEXT;
    } else {
        process.step = verdict_step(process.event.exe_path, process.event.process_name);
    }
    return context.processes.emplace(pid, std::move(process)).first->second;
}

void TrafficMonitor::keep_decisions_current(const std::string& mode) {
    // Counted before the copy: a change made during it moves the count past this one.
    const std::uint64_t changes = config_.changes();
    if (kept_.changes != changes || kept_.mode != mode) {
        kept_.changes.reset();
        kept_.steps.clear();
        kept_.decisions = std::as_const(config_).with_data(
            [&mode](const ConfigMap& data) { return DecisionSnapshot::for_mode(data, mode); });
        kept_.mode = mode;
        kept_.changes = changes;
    }
}

const VerdictStep& TrafficMonitor::verdict_step(const std::string& exe_path, const std::string& proc_name) {
    kept_.key.assign(exe_path);
    kept_.key += '\0';
    kept_.key += proc_name;
    if (const auto found = kept_.steps.find(kept_.key); found != kept_.steps.end()) return found->second;
    // Programs come and go: past the bound, what was kept is worked out afresh.
    if (kept_.steps.size() >= KEPT_STEPS_CAPACITY) kept_.steps.clear();
    VerdictStep step = decide_verdict(exe_path, proc_name, kept_.mode, kept_.decisions, system_folders_);
    return kept_.steps.emplace(kept_.key, std::move(step)).first->second;
}

void TrafficMonitor::handle_socket(const SocketRow& row, PollContext& context) {
    PollProcess& process = poll_process(row.pid, context);
    SocketEvent& event = process.event;
    event.local_ip = row.local_ip;
    event.local_port = row.local_port;
    event.remote_ip = row.remote_ip;
    event.remote_port = row.remote_port;
    event.direction = row.status == "LISTEN" || is_unset_address(row.remote_ip) ? Direction::Inbound
                                                                                 : Direction::Outbound;
    const std::optional<ThreatReport> report = process.findings
                                                   ? defense_.analyze_socket(event, *process.findings)
                                                   : std::optional<ThreatReport>(defense_.analyze_event(event));
    const FileMetadata& metadata = report ? report->metadata : process.findings->metadata;
    const bool is_threat = report && report->is_threat;
    const std::uint32_t pid = row.pid;

    ConnectionRecord record;
    if (!spare_records_.empty()) {
        record = std::move(spare_records_.back());
        spare_records_.pop_back();
        record.prompt_mode.reset();
    }
    record.timestamp = context.timestamp;
    record.pid = pid;
    record.process = event.process_name;
    record.path = event.exe_path;
    record.publisher = metadata.publisher.empty() ? "Unknown" : metadata.publisher;
    record.signature = metadata.signature_valid ? "[Valid]" : "[Unsigned]";
    record.sha256 = metadata.sha256;
    record.local = endpoint_text(row.local_ip, row.local_port);
    record.remote = row.remote_port != 0 ? endpoint_text(row.remote_ip, row.remote_port) : "-";
    record.remote_ip = row.remote_ip;
    record.remote_port = row.remote_port;
    record.protocol = row.protocol;
    record.status = row.status.empty() ? "OPEN" : row.status;
    record.direction = std::string(direction_text(event.direction));
    record.threat = is_threat;
    if (is_threat) {
        record.threat_reason = report->reason.value_or("");
        record.behavioral_explanation = report->behavioral_explanation.value_or("");
        if (context.callbacks.on_threat_alert) context.callbacks.on_threat_alert(*report, record);
        if (report->action_recommended == ACTION_BLOCK_AND_TERMINATE && pid > 4) {
            kill_process(pid, event.process_started);
        }
        record.mode_action = VERDICT_BLOCKED_TEXT;
    } else {
        record.threat_reason.clear();
        record.behavioral_explanation.clear();
        record.mode_action = decide(process.step, event.exe_path, context.callbacks.on_prompt_request, record);
    }

    if (record.mode_action == VERDICT_BLOCKED_TEXT && pid > 4) {
        context.to_cut.insert(pid);
        const std::string& remote_ip = row.remote_ip;
        if (!remote_ip.empty() && !is_unset_address(remote_ip) && remote_ip != "-") defense_.append_blocked_retry(pid);
    }
    context.records.push_back(std::move(record));
}

void TrafficMonitor::poll_once() { poll(nullptr); }

void TrafficMonitor::set_session_decisions(SessionDecisions* session,
                                           std::function<void(const std::string& path)> on_ended) {
    session_ = session;
    on_session_ended_ = std::move(on_ended);
}

void TrafficMonitor::end_finished_session_answers() {
    // The process list is read only while some answer of this run stands.
    if (!session_ || session_->empty()) return;
    const auto running = processes_.list(ProcessFields::NameAndPath);
    if (!running) return;  // unknown who runs: nothing ends
    std::vector<std::string> paths;
    paths.reserve(running->size());
    for (const ProcessInfo& process : *running) paths.push_back(process.path);
    for (const std::string& path : session_->end_those_not_running(paths)) {
        if (!on_session_ended_) continue;
        try {
            on_session_ended_(path);
        } catch (...) {
        }
    }
}

void TrafficMonitor::poll(const std::atomic<bool>* keep_going) {
    try {
        const auto tcp = net_.tcp_connections();
        const auto udp = net_.udp_endpoints();
        if (!tcp || !udp) return;
        const std::string mode = config_.get_mode();
        keep_decisions_current(mode);
        const HeldCallbacks held(*this);
        const Callbacks& callbacks = held.callbacks;
        const std::string stamp = clock_.local_timestamp();
        const std::string timestamp = stamp.size() >= 19 ? stamp.substr(11, 8) : stamp;
        // A stopped loop gives up between sockets: one socket's analysis can take long
        // (a first signature check), a whole table far longer than stop() waits.
        const auto stopped = [keep_going] { return keep_going != nullptr && !keep_going->load(); };

        static const std::string unset = "*";
        static const std::string no_status;
        PollContext context{callbacks, timestamp, {}, {}, {}};
        context.records.reserve(tcp->size() + udp->size());
        for (const auto& c : *tcp) {
            if (stopped()) return;
            try {
                handle_socket(SocketRow{c.pid, c.local_address.empty() ? unset : c.local_address, c.local_port,
                                        c.remote_address.empty() ? unset : c.remote_address, c.remote_port, "TCP",
                                        c.status},
                              context);
            } catch (...) {
                // One socket's failure drops only its record.
            }
        }
        for (const auto& u : *udp) {
            if (stopped()) return;
            try {
                handle_socket(SocketRow{u.pid, u.local_address.empty() ? unset : u.local_address, u.local_port,
                                        unset, 0, "UDP", no_status},
                              context);
            } catch (...) {
            }
        }
        if (!context.to_cut.empty()) sever_connections_of(context.to_cut);
        std::vector<ConnectionRecord>& poll = context.records;
        // The window reads the poll before it becomes the latest list, which saves
        // copying every record for it; a failing window costs nothing of the poll.
        if (callbacks.on_traffic_update) {
            try {
                callbacks.on_traffic_update(poll);
            } catch (...) {
            }
        }
        {
            std::lock_guard guard(lock);
            // Of a poll longer than the log, only its newest records would stay.
            const std::size_t first = poll.size() > CONNECTIONS_LOG_CAPACITY ? poll.size() - CONNECTIONS_LOG_CAPACITY : 0;
            for (std::size_t i = first; i < poll.size(); ++i) {
                if (connections_log.size() < CONNECTIONS_LOG_CAPACITY) {
                    connections_log.push_back(poll[i]);
                    continue;
                }
                // The record leaving the log takes the new one's text into the room
                // it already has, rather than one being freed and another allocated.
                ConnectionRecord reused = std::move(connections_log.front());
                connections_log.pop_front();
                reused = poll[i];
                connections_log.push_back(std::move(reused));
            }
            std::swap(active_connections, poll);
        }
        // The previous poll's records, no longer shown, are the next poll's to fill.
        spare_records_ = std::move(poll);
        end_finished_session_answers();
    } catch (...) {
        // A failing poll is skipped silently; the next follows after the interval.
    }
}

}  // namespace varto
