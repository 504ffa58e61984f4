#include "core/defense/tamper_defense.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/defense/defense_constants.h"
#include "core/defense/defense_text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {

namespace {

// The encoded-command indicators in the order they are tested, as hex of their ASCII
// bytes (so that our own executable does not carry them in the clear); each is decoded
// just before it is used.
constexpr std::array<std::string_view, 11> ENCODED_COMMAND_INDICATORS_HEX = {
    "2d656e6320",                                // "-enc " with its trailing blank
    "2d656e636f646564636f6d6d616e64",            // -encodedcommand
    "66726f6d626173653634737472696e67",          // frombase64string
    "636572747574696c202d6465636f6465",          // certutil -decode
    "636572747574696c2e657865202d6465636f6465",  // certutil.exe -decode
    "2d6465636f6465686578",                      // -decodehex
    "6d73687461206a6176617363726970743a",        // mshta javascript:
    "6d736874612076627363726970743a",            // mshta vbscript:
    PAYLOAD_HOST_INDICATOR_HEX,                  // the payload server's host name
    "73746172742e6d7378",                        // start.msx
    "6d73783a6465636f6465",                      // msx:decode
};

// How many command-line findings are kept before the oldest set is dropped; far more
// than the processes that have sockets at any one time.
constexpr std::size_t MAX_COMMAND_LINE_FINDINGS = 4096;

constexpr std::string_view SEAL_MARK = " | HMAC_SEAL:";
constexpr std::size_t SEAL_HEX_LENGTH = 32;

bool is_placeholder_remote(std::string_view remote_ip, std::initializer_list<std::string_view> placeholders) {
    return std::find(placeholders.begin(), placeholders.end(), remote_ip) != placeholders.end();
}

std::string join_arguments(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const auto& argument : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += argument;
    }
    return joined;
}

ThreatReport threat(std::string_view severity, std::string_view action, std::string reason, std::string explanation,
                    FileMetadata metadata) {
    ThreatReport report;
    report.is_threat = true;
    report.severity = std::string(severity);
    report.action_recommended = std::string(action);
    report.reason = std::move(reason);
    report.behavioral_explanation = std::move(explanation);
    report.metadata = std::move(metadata);
    return report;
}

}  // namespace

AdvancedTamperDefense::AdvancedTamperDefense(DefenseServices services, ConfigManager* config_manager)
    : services_(services), config_(config_manager) {
    SystemInfo& system = services_.system;
    system32_ = system.system32_dir();
    system32_lower_ = winpath::lower(system32_);
    sc_exe_ = winpath::join(system32_, "sc.exe");
    net_exe_ = winpath::join(system32_, "net.exe");

    log_dir_ = config_ ? config_->config_dir() : system.data_dir();
    std::error_code ignored;
    std::filesystem::create_directories(path_from_utf8(log_dir_), ignored);
    audit_log_file_ = path_to_utf8(path_from_utf8(log_dir_) / std::string(AUDIT_LOG_FILE_NAME));

    const std::string machine_key = config_ ? config_->machine_key()
                                            : get_machine_bound_key(log_dir_, services_.protected_files,
                                                                    services_.protector, system);
    log_key_ = crypto::sha256(machine_key + std::string(LOG_KEY_SUFFIX));
}

ThreatReport AdvancedTamperDefense::analyze_event(const SocketEvent& event) {
    ProcessFindings findings = examine_process(event);
    if (auto report = analyze_socket(event, findings)) return std::move(*report);
    ThreatReport clean;
    clean.metadata = std::move(findings.metadata);
    return clean;
}

ProcessFindings AdvancedTamperDefense::examine_process(const SocketEvent& event) {
    ProcessFindings findings;
    findings.metadata = services_.reputation.get_file_metadata(event.exe_path);
    if (!event.exe_path.empty()) {
        const std::string lowered_name = winpath::lower(event.process_name);
        const bool core_name = std::find(std::begin(CORE_WINDOWS_BINARIES), std::end(CORE_WINDOWS_BINARIES),
                                         lowered_name) != std::end(CORE_WINDOWS_BINARIES);
        findings.masquerading = core_name && !winpath::lower(event.exe_path).starts_with(system32_lower_);
    }
    return findings;
}

void AdvancedTamperDefense::look_at_command_line(const SocketEvent& event, ProcessFindings& findings) {
    if (findings.command_line_examined) return;
    const auto finding = examine_command_line(event);
    findings.command_line_indicator = finding ? finding->indicator : std::nullopt;
    findings.command_line_start = finding && finding->indicator ? finding->command_line_start : std::string();
    // A process whose start is unknown cannot be told from a later one given its id:
    // each of its sockets looks again.
    findings.command_line_examined = event.process_started.has_value();
}

std::optional<ThreatReport> AdvancedTamperDefense::analyze_socket(const SocketEvent& event,
                                                                  ProcessFindings& findings) {
    const double now = services_.clock.now();
    const std::string& name = event.process_name;
    const std::string& path = event.exe_path;

    const auto finish = [&](std::string_view severity, std::string_view action, std::string reason,
                            std::string explanation) {
        ThreatReport report = threat(severity, action, std::move(reason), std::move(explanation), findings.metadata);
        _record_threat(report, event.pid, name, path, event.remote_ip, event.remote_port);
        return std::optional<ThreatReport>(std::move(report));
    };

    // 1. Something from outside reaches (or waits on) a port that attacks aim at.
    if (event.direction == Direction::Inbound) {
        for (const auto& [risky_port, description] : HIGH_RISK_INBOUND_PORTS) {
            if (risky_port != event.local_port) continue;
            const std::string port = std::to_string(event.local_port);
            return finish(SEVERITY_CRITICAL, ACTION_BLOCK,
                          "Unsolicited Inbound Probe on " + port + " (" + std::string(description) + ")",
                          "Suspicious inbound remote connection detected targeting critical service port " + port +
                              ". Blocked to prevent unauthorized network exploitation or remote desktop compromise.");
        }
    }

    // 2. A core Windows name running from anywhere but System32.
    if (findings.masquerading) {
        return finish(SEVERITY_CRITICAL, ACTION_BLOCK_AND_TERMINATE,
                      "Process Masquerading: Fake '" + name + "' located outside System32 (" + path + ")",
                      "Severe threat: Executable is impersonating core Windows component '" + name +
                          "' but running from unauthorized user directory: " + path + ".");
    }

    // 3. A command line that decodes and runs hidden instructions.
    if (event.pid > 4) {
        look_at_command_line(event, findings);
        if (findings.command_line_indicator) {
            return finish(SEVERITY_CRITICAL, ACTION_BLOCK_AND_TERMINATE,
                          "MSX Decoding / Obfuscated Exploit Prevented: '" + *findings.command_line_indicator +
                              "' in " + name,
                          "Pro-Level Security Defense intercepted an unauthorized encoded payload or MSX "
                          "decoding operation in '" +
                              name + "'. Command line attempted to decode and execute obfuscated instructions: " +
                              findings.command_line_start + "...");
        }
    }

    // 4. An unsigned program talking to many servers at once.
    if (event.pid > 4 && !event.remote_ip.empty() &&
        !is_placeholder_remote(event.remote_ip, {"*", "127.0.0.1", "0.0.0.0", "::1"})) {
        const std::size_t count = count_fanout(event.pid, event.remote_ip, now);
        if (count >= FANOUT_THRESHOLD && !findings.metadata.signature_valid) {
            const std::string number = std::to_string(count);
            return finish(SEVERITY_HIGH, ACTION_PROMPT_USER,
                          "Multi-IP Fanout: Contacted " + number + " external servers in 12s",
                          "Suspicious network behavior detected: Unsigned application '" + name +
                              "' is rapidly contacting a wide fanout of " + number +
                              " unique external IP addresses in seconds (consistent with port scanning or C2 "
                              "botnet polling).");
        }
    }

    // 5. A brand-new unsigned program in a download or temporary folder.
    const FileMetadata& metadata = findings.metadata;
    if (metadata.is_recent && metadata.suspicious_path && !metadata.signature_valid) {
        return finish(SEVERITY_HIGH, ACTION_PROMPT_USER,
                      "Recent Unsigned Binary in Temp/Downloads folder communicating with remote server",
                      "Suspicious network behavior detected: Executable '" + name +
                          "' was recently created or modified in a temporary or download path (" + path +
                          ") and immediately initiated external internet communication without a valid digital "
                          "signature.");
    }

    // 6. A blocked program that keeps trying again.
    if (event.pid > 4 && !event.remote_ip.empty()) {
        const std::size_t count = count_recent_retries(event.pid, now);
        if (count >= RETRY_THRESHOLD) {
            return finish(SEVERITY_MEDIUM, ACTION_BLOCK,
                          "Aggressive Reconnection Loop: " + std::to_string(count) + " attempts in 5s",
                          "Process '" + name + "' is continuously generating rapid reconnection attempts to "
                          "destination " +
                              event.remote_ip + ":" + std::to_string(event.remote_port) + ".");
        }
    }
    return std::nullopt;
}

std::optional<AdvancedTamperDefense::CommandLineFinding> AdvancedTamperDefense::examine_command_line(
    const SocketEvent& event) {
    if (event.process_started) {
        std::lock_guard lock(histories_mutex_);
        const auto found = command_line_findings_.find(event.pid);
        if (found != command_line_findings_.end() && found->second.process_started == *event.process_started) {
            return found->second;
        }
    }

    const auto raw = services_.command_lines.command_line(event.pid);
    if (!raw) return std::nullopt;  // not readable: the rule is skipped, and asked again next time
    const std::string lowered = ascii_lower(join_arguments(split_command_line(*raw)));

    CommandLineFinding finding;
    finding.process_started = event.process_started.value_or(0);
    for (const std::string_view hex : ENCODED_COMMAND_INDICATORS_HEX) {
        std::string indicator = defense_text::from_hex(hex);
        if (!indicator.empty() && lowered.find(indicator) != std::string::npos) {
            finding.indicator = std::move(indicator);
            finding.command_line_start = defense_text::utf8_prefix(lowered, EXPLANATION_COMMAND_LINE_LENGTH);
            break;
        }
    }

    if (event.process_started) {
        std::lock_guard lock(histories_mutex_);
        if (command_line_findings_.size() >= MAX_COMMAND_LINE_FINDINGS) command_line_findings_.clear();
        command_line_findings_[event.pid] = finding;
    }
    return finding;
}

std::size_t AdvancedTamperDefense::count_fanout(std::uint32_t pid, const std::string& remote_ip, double now) {
    std::lock_guard lock(histories_mutex_);
    forget_quiet_processes_when_due_locked(now);
    return ip_contact_history_[pid].add_and_count(remote_ip, now, FANOUT_WINDOW_SECONDS);
}

std::size_t AdvancedTamperDefense::count_recent_retries(std::uint32_t pid, double now) {
    std::lock_guard lock(histories_mutex_);
    const auto found = blocked_retry_history_.find(pid);
    if (found == blocked_retry_history_.end()) return 0;
    return static_cast<std::size_t>(std::count_if(found->second.begin(), found->second.end(),
                                                  [now](double time) { return now - time < RETRY_WINDOW_SECONDS; }));
}

void AdvancedTamperDefense::append_blocked_retry(std::uint32_t pid) {
    const double now = services_.clock.now();
    std::lock_guard lock(histories_mutex_);
    forget_quiet_processes_when_due_locked(now);
    auto& queue = blocked_retry_history_[pid];
    if (queue.size() >= BLOCKED_RETRY_HISTORY_SIZE) queue.pop_front();
    queue.push_back(now);
}

std::size_t AdvancedTamperDefense::kept_histories() const {
    std::lock_guard lock(histories_mutex_);
    return ip_contact_history_.size() + blocked_retry_history_.size();
}

void AdvancedTamperDefense::forget_quiet_processes_when_due_locked(double now) {
    if (ip_contact_history_.size() + blocked_retry_history_.size() >= forget_at_ ||
        now - last_forget_ >= FORGET_QUIET_EVERY_SECONDS)
        forget_quiet_processes_locked(now);
}

void AdvancedTamperDefense::forget_quiet_processes_locked(double now) {
    last_forget_ = now;
    // A history none of whose times falls within its window any more counts nothing
    // from here on, as the clock only moves forward.
    std::erase_if(ip_contact_history_, [now](const auto& entry) {
        return entry.second.empty() || !(now - entry.second.newest_time() < FANOUT_WINDOW_SECONDS);
    });
    std::erase_if(blocked_retry_history_, [now](const auto& entry) {
        return entry.second.empty() || !(now - entry.second.back() < RETRY_WINDOW_SECONDS);
    });
    // Should most of them still be active, the next sweep waits until their number has
    // doubled, so a sweep never runs for every socket.
    forget_at_ = std::max(MAX_TRACKED_PROCESSES, 2 * (ip_contact_history_.size() + blocked_retry_history_.size()));
}

void AdvancedTamperDefense::_record_threat(const ThreatReport& report, std::uint32_t pid, const std::string& process,
                                           const std::string& exe_path, const std::string& remote_ip,
                                           std::uint16_t remote_port) {
    ThreatEvent event;
    event.timestamp = services_.clock.local_timestamp();
    event.pid = pid;
    event.process = process;
    event.path = exe_path;
    event.remote = remote_ip + ":" + std::to_string(remote_port);
    event.severity = report.severity;
    event.reason = report.reason.value_or(std::string());
    event.explanation = report.behavioral_explanation.value_or(std::string());
    {
        std::lock_guard lock(threats_mutex_);
        detected_threats_.push_back(event);
        while (detected_threats_.size() > MAX_DETECTED_THREATS) detected_threats_.pop_front();
    }
    _write_tamper_evident_log(event);
}

void AdvancedTamperDefense::record_firewall_change(const std::string& line) {
    ThreatEvent event;
    event.timestamp = services_.clock.local_timestamp();
    event.process = "Windows Firewall";
    event.remote = "*:0";
    event.severity = std::string(SEVERITY_HIGH);
    event.reason = line;
    {
        std::lock_guard lock(threats_mutex_);
        detected_threats_.push_back(event);
        while (detected_threats_.size() > MAX_DETECTED_THREATS) detected_threats_.pop_front();
    }
    _write_tamper_evident_log(event);
}

std::string AdvancedTamperDefense::sealed_text(const ThreatEvent& event) {
    return "[" + event.timestamp + "] [" + event.severity + "] PID=" + std::to_string(event.pid) +
           " APP=" + event.process + " REM=" + event.remote + " REASON=" + event.reason;
}

void AdvancedTamperDefense::_write_tamper_evident_log(const ThreatEvent& event) {
    try {
        const std::string text = sealed_text(event);
        const std::string seal = to_hex(crypto::hmac_sha256(log_key_, text)).substr(0, SEAL_HEX_LENGTH);
        const std::string line = text + std::string(SEAL_MARK) + seal + "\r\n";
        std::lock_guard lock(log_mutex_);
        (void)files::append(audit_log_file_, line);
    } catch (const std::exception&) {
        // The kept event stays; a log that cannot be written is not the analysis' failure.
    }
}

std::vector<ThreatEvent> AdvancedTamperDefense::get_recent_threats() const {
    std::lock_guard lock(threats_mutex_);
    return std::vector<ThreatEvent>(detected_threats_.rbegin(), detected_threats_.rend());
}

void AdvancedTamperDefense::clear_detected_threats() {
    std::lock_guard lock(threats_mutex_);
    detected_threats_.clear();
}

}  // namespace varto
