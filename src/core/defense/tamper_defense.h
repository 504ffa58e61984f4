// Threat analysis of every socket the monitor sees, the sealed threat log, and the
// checks of the firewall service and of the DNS settings.
//
// Threads: analyze_event and the retry history run on the monitor's poll thread; the
// window thread lists and clears the kept threats and runs the service check. The
// kept threats have a lock of their own, so listing or clearing them never waits for
// an analysis and an analysis never waits for the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/config/config_manager.h"
#include "core/defense/clock.h"
#include "core/defense/contact_history.h"
#include "core/defense/file_reputation.h"
#include "core/defense/process_command_lines.h"
#include "core/defense/threat.h"
#include "platform/dpapi.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_status.h"
#include "platform/system.h"

namespace varto {

// What the analyser uses of the system.
struct DefenseServices {
    ProcessRunner& processes;  // sc.exe and net.exe, to repair the firewall service
    SystemInfo& system;        // System32 and the data folder
    Registry& registry;        // the network interfaces' DNS servers
    DataProtector& protector;          // the machine-bound key when no store is given
    ProtectedFiles& protected_files;  // where that key is kept
    FileReputationEngine& reputation;
    ProcessCommandLines& command_lines;
    Clock& clock;
    ServiceStatus& service_status;  // whether the firewall service runs
};

struct HighRiskPort {
    std::uint16_t port;
    std::string_view description;
};

class AdvancedTamperDefense {
public:
    static constexpr HighRiskPort HIGH_RISK_INBOUND_PORTS[] = {
        {445, "Windows File Sharing (SMB / EternalBlue Target)"},
        {135, "RPC Endpoint Mapper (Exploit Target)"},
        {137, "NetBIOS Name Service"},
        {138, "NetBIOS Datagram Service"},
        {139, "NetBIOS Session Service"},
        {3389, "Remote Desktop Services (RDP Brute-Force Target)"},
        {23, "Telnet (Unencrypted Remote Shell)"},
        {5900, "VNC Remote Desktop Protocol"},
        {4444, "Metasploit Default C2 Listener"},
        {5555, "Android ADB / Trojan Backdoor"},
        {6667, "IRC Botnet Communication"},
    };
    static constexpr std::string_view CORE_WINDOWS_BINARIES[] = {"svchost.exe", "lsass.exe", "services.exe",
                                                                 "smss.exe",    "csrss.exe", "winlogon.exe"};
    static constexpr std::size_t MAX_DETECTED_THREATS = 100;
    static constexpr std::size_t IP_CONTACT_HISTORY_SIZE = 40;
    static constexpr std::size_t BLOCKED_RETRY_HISTORY_SIZE = 30;
    static constexpr std::size_t MAX_TRACKED_PROCESSES = 4096;
    static constexpr double FORGET_QUIET_EVERY_SECONDS = 60.0;
    static constexpr double FANOUT_WINDOW_SECONDS = 12.0;
    static constexpr std::size_t FANOUT_THRESHOLD = 8;
    static constexpr double RETRY_WINDOW_SECONDS = 5.0;
    static constexpr std::size_t RETRY_THRESHOLD = 6;
    static constexpr std::size_t EXPLANATION_COMMAND_LINE_LENGTH = 120;
    static constexpr std::string_view AUDIT_LOG_FILE_NAME = "security_events.log";
    static constexpr std::string_view FIREWALL_SERVICE = "MpsSvc";
    static constexpr std::string_view INTERFACES_KEY = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
    static constexpr std::string_view DNS_VERIFIED = "DNS Configuration Verified";

    // Without a store the log goes to the data folder and its key comes from the key
    // file there. The log folder is created with its parents.
    explicit AdvancedTamperDefense(DefenseServices services, ConfigManager* config_manager = nullptr);
    AdvancedTamperDefense(const AdvancedTamperDefense&) = delete;
    AdvancedTamperDefense& operator=(const AdvancedTamperDefense&) = delete;

    // Tests the six rules in order; the first that matches is recorded and returned.
    ThreatReport analyze_event(const SocketEvent& event);
    // analyze_event in two steps, for a caller that sees many sockets of one process:
    // what depends on the process alone (`event` names it: pid, name, path and start),
    // then each socket with the findings of its process. analyze_socket gives nullopt
    // for a socket no rule matched, and may add to the findings what it looked at.
    ProcessFindings examine_process(const SocketEvent& event);
    std::optional<ThreatReport> analyze_socket(const SocketEvent& event, ProcessFindings& findings);

    // Keeps the threat (the newest 100) and appends its sealed line to the log.
    void _record_threat(const ThreatReport& report, std::uint32_t pid, const std::string& process,
                        const std::string& exe_path, const std::string& remote_ip, std::uint16_t remote_port);
    // Appends one sealed line; failures are ignored.
    void _write_tamper_evident_log(const ThreatEvent& event);
    // The sealed text of an event's log line (everything before " | HMAC_SEAL:").
    static std::string sealed_text(const ThreatEvent& event);

    // A change another program made to the firewall: kept and logged like a threat,
    // with `line` as its reason.
    void record_firewall_change(const std::string& line);

    // The kept threats, newest first.
    std::vector<ThreatEvent> get_recent_threats() const;
    // Contact and retry histories kept, one of each kind per process at most.
    std::size_t kept_histories() const;
    // The log purge of the dashboard.
    void clear_detected_threats();

    // The monitor notes each blocked connection of `pid` to a real remote address.
    void append_blocked_retry(std::uint32_t pid);

    // --- firewall service and DNS --------------------------------------------------
    // True when "sc query MpsSvc" reports the service running.
    bool verify_firewall_service_health();
    // Sets the service to start automatically, starts it, and checks again.
    bool heal_firewall_service();
    // (true, description) when an interface's DNS servers were set to a null address.
    std::pair<bool, std::string> check_dns_hijacking();

    const std::string& log_dir() const { return log_dir_; }
    const std::string& audit_log_file() const { return audit_log_file_; }
    const std::string& log_key() const { return log_key_; }  // 32 bytes
    const std::string& system32() const { return system32_; }

private:
    // What the encoded-command rule found in one process's command line.
    struct CommandLineFinding {
        std::uint64_t process_started = 0;
        std::optional<std::string> indicator;  // the first indicator found, if any
        std::string command_line_start;        // first characters of the lower-cased line
    };

    std::optional<CommandLineFinding> examine_command_line(const SocketEvent& event);
    void look_at_command_line(const SocketEvent& event, ProcessFindings& findings);
    std::size_t count_fanout(std::uint32_t pid, const std::string& remote_ip, double now);
    std::size_t count_recent_retries(std::uint32_t pid, double now);
    // Drops the histories of processes with no contact or retry recent enough to count
    // again, at least once a minute and whenever more processes are tracked than ever
    // have sockets at one time: ids of ended processes would otherwise be kept, each
    // with its histories, until thousands of them had piled up.
    void forget_quiet_processes_when_due_locked(double now);
    void forget_quiet_processes_locked(double now);

    DefenseServices services_;
    ConfigManager* config_;
    std::string system32_;
    std::string system32_lower_;
    std::string sc_exe_;
    std::string net_exe_;
    std::string log_dir_;
    std::string audit_log_file_;
    std::string log_key_;

    mutable std::mutex threats_mutex_;
    std::deque<ThreatEvent> detected_threats_;  // oldest first

    mutable std::mutex histories_mutex_;
    std::unordered_map<std::uint32_t, ContactHistory<IP_CONTACT_HISTORY_SIZE>> ip_contact_history_;
    std::unordered_map<std::uint32_t, std::deque<double>> blocked_retry_history_;
    std::unordered_map<std::uint32_t, CommandLineFinding> command_line_findings_;
    std::size_t forget_at_ = MAX_TRACKED_PROCESSES;  // tracked processes that start the next sweep
    double last_forget_ = 0.0;                        // when the last sweep ran

    std::mutex log_mutex_;
};

// The name other parts of the program know the analyser by.
using TamperDefenseSystem = AdvancedTamperDefense;

}  // namespace varto
