// FirewallManager: the one object through which the program changes the Windows
// firewall. It runs `netsh advfirewall` singly and as script batches, keeps the
// registry of the rules it created (so that the next clear removes them), applies the
// six modes and sets per-program rules.
//
// Threads: mode applications run on worker threads, one at a time under the mode
// lock; the registry and its file are guarded by their own mutex, never held across
// a netsh run. Program rules (set_app_rule) may run on any thread at any time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config/config_manager.h"
#include "core/firewall/firewall_expectation.h"
#include "core/firewall/firewall_watcher.h"
#include "core/firewall/rule_names.h"
#include "core/firewall/wfp_manager.h"
#include "platform/files.h"
#include "platform/firewall_com.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/protected_files.h"
#include "platform/system.h"

namespace varto {

class ConnectionSeverer;

inline constexpr std::string_view RULES_STATE_FILE_NAME = "active_rules.json";
// Most bytes read of it (a link or a larger file reads as an empty registry): thousands
// of our rule names stay far below.
inline constexpr std::size_t RULES_STATE_FILE_SIZE_LIMIT = 1u << 20;
inline constexpr std::string_view SCRIPT_FILE_SUFFIX = ".pfw";
// The protected folder (ProtectedFiles::own_folder) the netsh scripts are written in.
inline constexpr std::string_view SCRIPT_FOLDER_NAME = "Scripts";

// File names of system programs allowed in the windows, user and preset modes when
// they exist in System32 of the Windows folder (as the system reports it).
inline constexpr std::string_view SAFE_ESSENTIALS[] = {
    "svchost.exe",       "lsass.exe",      "services.exe",   "spoolsv.exe", "explorer.exe",
    "RuntimeBroker.exe", "smartscreen.exe", "SearchHost.exe", "msmpeng.exe",
};

// Lower-case process names of developer tools those modes always allow.
inline constexpr std::string_view DEV_ESSENTIAL_NAMES[] = {
    "antigravity.exe", "antigravity ide.exe", "language_server.exe", "code.exe",
    "python.exe",      "pythonw.exe",         "node.exe",
};

// The OS facilities the manager works through.
struct FirewallFacilities {
    ProcessRunner& processes;
    SystemInfo& system;
    // Existence and listing of program paths (the registry and script files are our
    // own files and are written directly).
    files::FileSystem& files;
    ProcessTable& process_table;
    FirewallPolicy& policy;
    // Where netsh scripts are written and held while netsh reads them.
    ProtectedFiles& protected_files;
};

// How one mode application ended: whether the firewall now follows the mode, and why
// not when it does not.
struct ModeApplication {
    std::string mode;
    bool applied = false;
    std::string reason;

    bool operator==(const ModeApplication&) const = default;
};
using ModeListener = std::function<void(const ModeApplication&)>;

inline constexpr std::string_view MODE_NOT_ELEVATED_REASON = "the program is not running elevated";
inline constexpr std::string_view MODE_NETSH_FAILED_REASON = "netsh failed or timed out";
inline constexpr std::string_view MODE_POLICY_REFUSED_REASON =
    "Windows Firewall refused to switch its profiles on (no administrator rights, or its service is not running)";

struct FirewallOptions {
    std::chrono::milliseconds batch_time_limit{15000};
    std::chrono::milliseconds sweep_time_limit{5000};
    // Run emergency_cleanup once when the process ends normally: at the C runtime's
    // exit, or when this manager ends if that comes first. Only the entry's one manager
    // asks for this; test objects leave it off.
    bool register_exit_cleanup = true;
    // Called by a mode application that finds an allow-all sweep still running, just
    // before it waits for the sweep to end (lets tests see the wait happen).
    std::function<void()> on_sweep_wait;
    // Called by emergency_cleanup once no further mode application can start, just
    // before it waits for one that is running (lets tests release that one then).
    std::function<void()> on_cleanup_wait;
};

enum class DecisionKeeping { Stored, NotStored };

class FirewallManager final : public WatchedFirewall {
public:
    static constexpr std::string_view RULE_PREFIX = varto::RULE_PREFIX;

    FirewallManager(ConfigManager& config, FirewallFacilities facilities, FirewallOptions options = {});
    // Runs the exit clean-up if this manager still holds it, then waits for the mode
    // workers and the sweep this object started.
    ~FirewallManager();
    FirewallManager(const FirewallManager&) = delete;
    FirewallManager& operator=(const FirewallManager&) = delete;

    // --- command runner and rule registry ---------------------------------------------
    static bool check_admin(SystemInfo& system);
    bool run_netsh(const std::string& args);
    bool run_netsh_batch(const std::vector<std::string>& commands);
    // Puts the profiles back to Windows' default policy and removes the kill switch,
    // after waiting for a mode application that is running; mode applications not
    // started yet, and any asked for later, never reach the firewall.
    void emergency_cleanup();
    bool clear_pelmor_rules(bool full_sweep = false);

    // A copy of the registry, for inspection.
    std::set<std::string> active_created_rules() const;

    // --- what the firewall must hold (for the watcher) ---------------------------------------
    // The rules the mode in force and the program decisions since made, with what each
    // does, and the profiles' settings as the mode set them.
    FirewallExpectation expectation() override;
    // Every netsh run and every operation that changes the firewall counts as ours.
    OwnChangeStamp own_change_stamp() override;
    bool restore(const Finding& finding, std::uint64_t epoch) override;

    // Set by the entry once the monitor exists; used for severing on mode entry.
    void set_traffic_monitor(ConnectionSeverer* monitor);

    // --- modes ---------------------------------------------------------------------------
    // Stores the mode, then (when elevated) applies it: on a new worker thread when
    // `async_exec`, else on the caller's thread. The path lists are handed on unread.
    bool apply_mode(const std::string& mode, const std::vector<std::string>& allowed_apps_paths = {},
                    const std::vector<std::string>& blocked_apps_paths = {}, bool async_exec = true);
    // Blocks until every mode worker and sweep started so far has ended.
    void wait_for_workers();
    // Told how each application ended, in the order of the applications, on the
    // thread that ran it (a mode worker; the caller's when not elevated or not async).
    // It must hand its news on quickly (e.g. post it to the window thread).
    void set_mode_listener(ModeListener listener);

    // --- per-program rules ------------------------------------------------------------------
    std::vector<std::string> get_dev_essential_paths();
    // `keeping` NotStored: the rule alone, for an answer of this run only (the decision
    // maps are left as they are).
    bool set_app_rule(const std::string& executable_path, bool allow,
                      const std::optional<std::string>& target_mode = std::nullopt,
                      DecisionKeeping keeping = DecisionKeeping::Stored);
    bool delete_app_rule(const std::string& executable_path,
                         const std::optional<std::string>& mode = std::nullopt);
    // Removes our rules and sets every profile to block inbound, allow outbound. True
    // when that policy was set (a rule that was already gone does not count).
    bool reset_to_windows_default();

    bool is_admin() const { return is_admin_; }
    WFPManager& wfp() { return *wfp_; }
    const std::string& netsh_exe() const { return netsh_exe_; }

    // --- internals, public for the tests that pin them -------------------------------------
    bool _apply_mode_worker(const std::string& mode, const std::vector<std::string>& allowed_apps_paths,
                            const std::vector<std::string>& blocked_apps_paths);
    std::set<std::string> _load_rules();
    void _persist_rules();
    // What the C runtime calls at exit: the registered manager's clean-up, if it has
    // not run yet.
    static void run_process_exit_hook();

private:
    // Lines of one batch plus the registry names they create.
    struct Batch {
        std::vector<std::string> commands;
        std::vector<std::string> names;
        // What each added rule must go on doing.
        std::vector<ExpectedRule> expected;
        void add_program_rule(const std::string& path, RuleAction action);
        void add_fixed_rule(ExpectedRule rule);
    };

    // Marks the time this object changes the firewall, for the watcher.
    class OwnChange {
    public:
        explicit OwnChange(FirewallManager& manager) : manager_(manager) { ++manager_.own_changes_running_; }
        ~OwnChange() {
            ++manager_.own_changes_ended_;
            --manager_.own_changes_running_;
        }
        OwnChange(const OwnChange&) = delete;
        OwnChange& operator=(const OwnChange&) = delete;

    private:
        FirewallManager& manager_;
    };

    // A new mode application starts: nothing is expected until it says so.
    void start_expectation();
    // Nothing of ours is in force any more (the Windows defaults are back).
    void drop_expectation();
    void expect_rules(const std::vector<ExpectedRule>& rules);
    void expect_profiles(const char* policy);
    // Rules of these names (and their inbound companions) are no longer held to.
    void forget_expected(const std::set<std::string>& names);

    bool _enforce_sandbox_mode();
    bool _enforce_strict_mode();
    bool _enforce_windows_mode();
    bool _enforce_preset_mode();
    bool _enforce_allow_all_mode();

    void append_service_rules(Batch& batch);
    void append_essential_rules(Batch& batch);
    // Switches every profile on and sets their policy; false, with the failure noted
    // for the report, when the firewall refused either. Under the mode lock.
    bool send_profile_policy(const char* policy);
    // send_profile_policy, then (only when it worked) the batch, registering its
    // names and writing the registry file; the result of both.
    bool run_mode_batch(const char* policy, const Batch& batch);
    // _apply_mode_worker, then the listener is told how it ended.
    bool apply_and_report(const std::string& mode, const std::vector<std::string>& allowed_apps_paths,
                          const std::vector<std::string>& blocked_apps_paths);
    void report(const ModeApplication& outcome);
    bool program_file_exists(const std::string& path);
    // netsh with `words` as its arguments; the time limit, when given, ends it.
    RunResult run_netsh_words(std::vector<std::string> words,
                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
    // One netsh script of ASCII lines, written new in the protected script folder and
    // held without write sharing until netsh has ended.
    bool run_netsh_script(const std::vector<std::string>& lines);
    // One delete as a netsh process of its own; true when netsh says it deleted.
    bool delete_rule_alone(const std::string& name);
    // delete_rule_alone for each name, in order; the names whose delete worked.
    std::set<std::string> delete_each(const std::vector<std::string>& names);
    // One line of a batch that a script would garble, alone on a Unicode command line.
    bool run_netsh_line(const std::string& line);
    std::string system_root();

    void register_names(const std::vector<std::string>& names);
    // Drops names from the registry and writes its file.
    void forget_names(const std::set<std::string>& names);
    void persist_locked();

    void start_sweep();
    void wait_for_sweep();
    void reap_finished_workers();
    // Mode applications run in the order they were asked for: a mutex alone lets a
    // later worker win the mode lock first, so an earlier mode would end up in force.
    std::uint64_t take_turn_ticket();
    void wait_for_turn(std::uint64_t ticket);
    void end_turn();

    ConfigManager& config;
    ProcessRunner& processes_;
    SystemInfo& system_;
    files::FileSystem& files_;
    ProcessTable& process_table_;
    ProtectedFiles& protected_files_;
    FirewallOptions options_;

    bool is_admin_;
    std::mutex _lock;  // the mode lock
    std::atomic<bool> closing_{false};  // set by emergency_cleanup; no mode applies after it
    std::string worker_failure_;  // why the last worker failed; under the mode lock
    std::mutex listener_mutex_;
    ModeListener mode_listener_;
    std::string _rules_state_file;
    mutable std::mutex registry_mutex_;
    std::set<std::string> _active_created_rules;
    std::map<std::string, ExpectedRule> expected_rules_;  // under registry_mutex_
    std::optional<ProfileSettings> expected_profiles_;    // under registry_mutex_
    std::uint64_t expectation_epoch_ = 0;                 // under registry_mutex_
    std::atomic<int> own_changes_running_{0};
    std::atomic<std::uint64_t> own_changes_ended_{0};
    std::mutex monitor_mutex_;
    ConnectionSeverer* traffic_monitor = nullptr;
    std::unique_ptr<WFPManager> wfp_;

    std::string netsh_exe_;
    std::string ipconfig_exe_;

    // Threads this object started; joined when they are known to be finished or at the end.
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    std::mutex workers_mutex_;
    std::condition_variable workers_changed_;
    std::mutex turn_mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ticket_ = 0;
    std::vector<Worker> workers_;
    bool sweep_running_ = false;
    std::thread sweep_thread_;
};

}  // namespace varto
