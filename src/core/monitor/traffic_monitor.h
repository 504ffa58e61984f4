// The connection monitor: every 1.5 s it reads the machine's socket table, builds one
// record per socket, has the threat analysis look at it, gives it a verdict under the
// current mode, cuts the connections of blocked programs and hands the poll to the
// window.
//
// Threads: the poll thread runs the loop and calls on_traffic_update and
// on_threat_alert; each prompt request runs on a short thread of its own; the window
// thread reads the latest poll and the log under `lock` and uses the process lookup,
// which has a lock of its own. The severing operations (the base class) may be called
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/config/config_manager.h"
#include "core/defense/clock.h"
#include "core/defense/threat.h"
#include "core/monitor/connection_record.h"
#include "core/monitor/connection_severer.h"
#include "core/monitor/connection_verdicts.h"
#include "core/monitor/session_decisions.h"

namespace varto {

class FirewallManager;

// The part of the threat analyser the monitor uses, so tests can stand in for it.
class ThreatAnalysis {
public:
    virtual ~ThreatAnalysis() = default;
    virtual ThreatReport analyze_event(const SocketEvent& event) = 0;
    virtual void append_blocked_retry(std::uint32_t pid) = 0;
    // The same analysis in two steps, the first once per process per poll (see
    // AdvancedTamperDefense::examine_process). An analysis without them answers
    // nullopt here, and the monitor gives it every socket through analyze_event.
    virtual std::optional<ProcessFindings> examine_process(const SocketEvent&) { return std::nullopt; }
    virtual std::optional<ThreatReport> analyze_socket(const SocketEvent& event, ProcessFindings&) {
        return analyze_event(event);
    }
};

struct MonitorServices {
    NetTable& net;
    ProcessTable& processes;
    SystemInfo& system;
    Clock& clock;
};

class TrafficMonitor : public ConnectionSeverer {
public:
    static constexpr std::size_t _MAX_PROC_CACHE = 512;
    static constexpr std::size_t _PROC_CACHE_EVICT = 64;
    static constexpr std::size_t CONNECTIONS_LOG_CAPACITY = 500;
    static constexpr std::chrono::milliseconds POLL_INTERVAL{1500};
    static constexpr double PROC_CACHE_SECONDS = 5.0;

    TrafficMonitor(ConfigManager& config, FirewallManager* firewall, ThreatAnalysis& defense, MonitorServices services);
    ~TrafficMonitor() override;

    // start and stop may follow each other in any order from any thread; a start
    // right after a stop first lets the old loop end.
    void start();
    // Returns within about a second even mid-poll: the poll gives up at the next
    // socket, and the thread ends then.
    void stop();
    bool running() const { return running_; }

    // (name, path): ("System", "C:\Windows\System32\ntoskrnl.exe") for pids 0 and 4,
    // ("Unknown", "") when the process cannot be queried.
    std::pair<std::string, std::string> _get_process_info(std::uint32_t pid);

    // The verdict of a record the threat analysis did not flag; may mark the record
    // with a prompt kind and start a prompt request.
    std::string _determine_status_and_action(const std::string& exe_path, const std::string& proc_name,
                                             const std::string& mode, ConnectionRecord& conn_info);

    // One whole poll, on the calling thread (the loop runs one every 1.5 s and gives
    // up between two sockets once stopped).
    void poll_once();

    // The window's callbacks. Each may be installed, replaced or removed (an empty
    // function) from any thread at any time, also while the loop runs: the entry starts
    // the monitor before the window exists. A poll uses the ones installed when it
    // began, and a change returns only once the polls holding the callbacks it replaced
    // have ended (a removed callback is never called after its removal returned; a
    // callback that itself changes them does not wait for its own poll).
    // on_traffic_update and on_threat_alert run on the poll thread, each prompt
    // request on a thread of its own; none may touch widgets. A threat alert that
    // throws costs its record only, a traffic update that throws nothing.
    using TrafficUpdateCallback = std::function<void(const std::vector<ConnectionRecord>&)>;
    using PromptRequestCallback = std::function<void(const ConnectionRecord&)>;
    using ThreatAlertCallback = std::function<void(const ThreatReport&, const ConnectionRecord&)>;
    void set_on_traffic_update(TrafficUpdateCallback callback);
    void set_on_prompt_request(PromptRequestCallback callback);
    void set_on_threat_alert(ThreatAlertCallback callback);

    // Answers of this run only: they decide before the stored ones, and after each poll
    // those whose program no longer runs end, `on_ended` (poll thread) removing their
    // rules. Set before start().
    void set_session_decisions(SessionDecisions* session, std::function<void(const std::string& path)> on_ended);

    // Guards active_connections and connections_log.
    mutable std::mutex lock;
    std::vector<ConnectionRecord> active_connections;
    std::deque<ConnectionRecord> connections_log;  // at most CONNECTIONS_LOG_CAPACITY, oldest first

    std::size_t process_cache_size() const;

private:
    // What the lookup knows of one process. `started` tells it from a later process
    // given the same id, so the threat analysis can keep what it read of this one.
    struct ProcessIdentity {
        std::string name;
        std::string path;
        std::optional<std::uint64_t> started;
    };
    struct CachedProcess {
        double time;
        ProcessIdentity process;
    };

    struct Callbacks {
        TrafficUpdateCallback on_traffic_update;
        PromptRequestCallback on_prompt_request;
        ThreatAlertCallback on_threat_alert;
    };
    Callbacks installed_callbacks() const;
    // The callbacks a poll uses, held until the object goes.
    class HeldCallbacks;
    void change_callbacks(const std::function<void(Callbacks&)>& change);

    ProcessIdentity lookup_process(std::uint32_t pid);

    // What one poll works out once for each process that owns sockets in it: the
    // process's own fields of the analysis' event (the socket's are filled in for each
    // socket), what the analysis found of the process, and the verdict the stored
    // decisions give its path and name. Keyed by process id: the process lookup reads
    // each id's creation time once per poll, so one entry is one process.
    struct PollProcess {
        SocketEvent event;
        std::optional<ProcessFindings> findings;  // null: the analysis takes each socket whole
        VerdictStep step;
    };
    // What every socket of one poll shares.
    struct PollContext {
        const Callbacks& callbacks;
        const std::string& timestamp;
        std::unordered_map<std::uint32_t, PollProcess> processes;
        std::vector<ConnectionRecord> records;
        // Processes with a blocked socket: their connections are cut once, after the
        // poll, rather than the whole table being read again for each such socket.
        std::unordered_set<std::uint32_t> to_cut;
    };
    // One row of either socket table.
    struct SocketRow {
        std::uint32_t pid;
        const std::string& local_ip;
        std::uint16_t local_port;
        const std::string& remote_ip;
        std::uint16_t remote_port;
        const char* protocol;
        const std::string& status;
    };

    PollProcess& poll_process(std::uint32_t pid, PollContext& context);
    // The decisions `mode` consults, copied again only when the store counted a change
    // or the mode is another since the last poll.
    void keep_decisions_current(const std::string& mode);
    // The verdict step of a path and name under the kept decisions, worked out once
    // for as long as they stand.
    const VerdictStep& verdict_step(const std::string& exe_path, const std::string& proc_name);
    // The verdict `step` leads to for this record, after a prompt request if it asks for one.
    const std::string& decide(const VerdictStep& step, const std::string& exe_path,
                              const PromptRequestCallback& on_prompt_request, ConnectionRecord& conn_info);
    void handle_socket(const SocketRow& row, PollContext& context);
    // `keep_going`: checked before each socket; null polls the whole table.
    void poll(const std::atomic<bool>* keep_going);
    // Ends this run's answers of programs that no longer run.
    void end_finished_session_answers();
    void loop();

    ConfigManager& config_;
    FirewallManager* firewall_;  // kept for the entry's wiring; the monitor never calls it
    ThreatAnalysis& defense_;
    Clock& clock_;
    SystemFolders system_folders_;

    std::mutex control_mutex_;  // one start or stop at a time
    std::atomic<bool> running_{false};
    bool polling_ = false;  // under wake_mutex_
    std::thread thread_;    // under control_mutex_
    std::mutex wake_mutex_;
    std::condition_variable wake_;

    mutable std::mutex callbacks_mutex_;
    Callbacks callbacks_;
    mutable int callbacks_holders_ = 0;  // polls under way, under callbacks_mutex_
    mutable std::condition_variable callbacks_released_;

    mutable std::mutex proc_cache_mutex_;
    std::unordered_map<std::uint32_t, CachedProcess> _proc_cache;

    std::map<std::string, double> last_prompt_time;  // poll thread only
    // The decisions of the polls since the store last counted a change, and the verdict
    // steps they gave (key: path, NUL, name). Poll thread only.
    struct KeptDecisions {
        std::optional<std::uint64_t> changes;
        std::string mode;
        DecisionSnapshot decisions;
        std::unordered_map<std::string, VerdictStep> steps;
        std::string key;  // the room the next key is written into
    };
    static constexpr std::size_t KEPT_STEPS_CAPACITY = 4096;
    KeptDecisions kept_;
    SessionDecisions* session_ = nullptr;
    std::function<void(const std::string& path)> on_session_ended_;
    // The records of the poll before last, handed back for the next poll to fill: their
    // text keeps its room, so a steady table costs no allocation per record. Poll thread only.
    std::vector<ConnectionRecord> spare_records_;
};

}  // namespace varto
