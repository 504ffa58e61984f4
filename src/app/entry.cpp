#include "app/entry.h"

#include <windows.h>

#include <filesystem>
#include <optional>

#include "app/maintenance_hooks.h"
#include "app/site_blocker_services.h"
#include "app/uninstall_pin.h"
#include "app/watchdog_keeping.h"
#include "core/config/config_manager.h"
#include "core/config/pending_decisions.h"
#include "core/defense/tamper_defense.h"
#include "core/firewall/firewall_manager.h"
#include "core/firewall/firewall_watcher.h"
#include "core/monitor/defense_analysis.h"
#include "core/monitor/traffic_monitor.h"
#include "core/services/app_scanner/app_scanner.h"
#include "core/startup/clean_exit_flag.h"
#include "core/startup/crash_log.h"
#include "core/startup/watchdog_link.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/win32/win32_firewall_store.h"
#include "platform/win32/win32_notification_state.h"
#include "platform/win32/win32_process_handle.h"
#include "platform/win32/win32_registry_value_kinds.h"
#include "platform/winpath.h"
#include "ui/win32/shell/desktop_mode_widget.h"
#include "ui/win32/shell/main_window.h"
#include "ui/win32/shell/tray_manager.h"
#include "ui/win32/kit/ui_thread.h"
#include "ui/win32/views/programs_checklist_views.h"
#include "ui/win32/views/monitor_views.h"
#include "ui/win32/views/rules_view.h"

namespace varto::app {
namespace {

// Nullopt: go on (elevated, or unelevated by request). Otherwise the exit code.
std::optional<int> request_uac_elevation(SystemInfo& system, const startup::StartupOptions& options,
                                         const std::vector<std::string>& args) {
    if (system.is_user_an_admin()) return std::nullopt;
    if (options.no_elevation) return std::nullopt;
    const std::string exe = system.own_exe_path();
    if (exe.empty()) {
        diagnostics::print_line("[WARN] UAC Elevation request failed: the program's own path is unknown");
        return 1;
    }
    // Whatever the user answers, the elevated copy (if any) does the real work.
    (void)system.restart_elevated(exe, startup::elevation_parameters(args));
    return 0;
}

// "--watch <id> <creation time>" naming this process, for the watchdog to hold it by.
std::vector<std::string> watch_arguments() {
    const auto started = win32::process_creation_time(GetCurrentProcess());
    if (!started) return {};  // a watchdog with nothing named ends at once, as one started by hand
    return {startup::WATCH_OPTION, std::to_string(GetCurrentProcessId()), std::to_string(*started)};
}

std::vector<std::string> watchdog_images(const std::string& program_folder) {
    return {winpath::join(program_folder, WATCHDOG_FILE), winpath::join(program_folder, OLD_WATCHDOG_FILE)};
}

// The watchdog started, held by its handle; null when there is none to start or it did
// not start.
std::unique_ptr<ProcessHandle> _launch_watchdog(ProcessRunner& processes, const std::string& program_folder) {
    for (const std::string& path : watchdog_images(program_folder)) {
        if (!files::exists(path)) continue;
        auto watchdog = processes.start_watched(path, watch_arguments(),
                                                CREATE_NO_WINDOW_FLAG | DETACHED_PROCESS_FLAG | CREATE_NEW_PROCESS_GROUP_FLAG);
        if (!watchdog)
            diagnostics::line() << "[WARN] Watchdog launch failed: " << winpath::file_name(path)
                                << " could not be started (error " << GetLastError() << ")";
        return watchdog;
    }
    return nullptr;
}

// Each stop runs whatever the other did.
void stop_quietly(TrafficMonitor& monitor, ui::TrayManager* tray) {
    try {
        monitor.stop();
    } catch (...) {
    }
    try {
        if (tray) tray->stop();
    } catch (...) {
    }
}

// The firewall's mode workers sever through the monitor; the link goes before the
// monitor does. Unlinking waits for a severing in progress, and a worker that runs on
// (the manager's end waits for it) finds no monitor.
class MonitorLink {
public:
    MonitorLink(FirewallManager& firewall, TrafficMonitor& monitor) : firewall_(firewall) {
        firewall_.set_traffic_monitor(&monitor);
    }
    ~MonitorLink() { firewall_.set_traffic_monitor(nullptr); }
    MonitorLink(const MonitorLink&) = delete;
    MonitorLink& operator=(const MonitorLink&) = delete;

private:
    FirewallManager& firewall_;
};

// A decision for the program, wherever it is made, answers its waiting question.
void drop_pending_question(ConfigManager& config, const std::string& path) {
    config.with_data([&](ConfigMap& data) {
        if (remove_pending_decision(data, path)) (void)config.save_config();
    });
}

// What the monitor views reach of the core.
void fill_monitor_view_services(ui::AppServices& services, FirewallManager& firewall, TrafficMonitor& monitor,
                                AdvancedTamperDefense& defense, FileReputationEngine& reputation,
                                SessionDecisions& session, ConfigManager& config) {
    services.get_process_info = [&monitor](std::uint32_t pid) { return monitor._get_process_info(pid); };
    // A stored decision takes the place of an answer of this run, and its rule stays
    // when the program ends.
    services.set_app_rule = [&firewall, &session, &config](const std::string& path, bool allow,
                                                           const std::string& target_mode) {
        session.forget(path);
        drop_pending_question(config, path);
        return firewall.set_app_rule(path, allow,
                                     target_mode.empty() ? std::nullopt : std::optional<std::string>(target_mode));
    };
    services.set_session_rule = [&firewall, &session, &config](const std::string& path, bool allow,
                                                               const std::string& target_mode) {
        drop_pending_question(config, path);
        const bool taken = firewall.set_app_rule(
            path, allow, target_mode.empty() ? std::nullopt : std::optional<std::string>(target_mode),
            DecisionKeeping::NotStored);
        session.remember(path, allow);
        return taken;
    };
    services.sever_app_by_path = [&monitor](const std::string& path) { monitor.sever_app_by_path(path); };
    services.sever_tcp_connection = [&monitor](const std::string& local_ip, int local_port,
                                               const std::string& remote_ip, int remote_port) {
        return monitor.sever_tcp_connection(local_ip, local_port, remote_ip, remote_port);
    };
    services.get_recent_threats = [&defense] { return defense.get_recent_threats(); };
    services.verify_firewall_service_health = [&defense] { return defense.verify_firewall_service_health(); };
    services.get_file_metadata = [&reputation](const std::string& path) { return reputation.get_file_metadata(path); };
    services.scan_file_with_defender = [&reputation](const std::string& path) {
        return reputation.scan_file_with_defender(path);
    };
    // The monitor already polls when the window installs these.
    services.install_traffic_listener = [&monitor](ui::AppServices::TrafficListener listener) {
        monitor.set_on_traffic_update(std::move(listener));
    };
    services.install_threat_listener = [&monitor](ui::AppServices::ThreatListener listener) {
        monitor.set_on_threat_alert(std::move(listener));
    };
    services.install_prompt_request = [&monitor](std::function<void(const ConnectionRecord&)> callback) {
        monitor.set_on_prompt_request(std::move(callback));
    };
}

// The balloon's text for one burst of findings: the one line without its tag, or how
// many there were.
std::string burst_summary(const std::vector<std::string>& lines) {
    constexpr std::string_view TAG = "[SECURITY ALERT] ";
    if (lines.size() != 1) return std::to_string(lines.size()) + " changes made to the firewall by another program; see Alerts & Logs.";
    return lines.front().starts_with(TAG) ? lines.front().substr(TAG.size()) : lines.front();
}

}  // namespace

int run_entry(Platform& platform, const startup::StartupOptions& options, const std::vector<std::string>& args) {
    // Before anything can print: the store already reports while it loads.
    diagnostics::set_log_file(winpath::join(platform.system.data_dir(), diagnostics::LOG_FILE_NAME));
    if (options.prompt_uninstall_pin) {
        ConfigManager config(platform);
        return run_uninstall_pin_mode(config);
    }
    if (const auto code = request_uac_elevation(platform.system, options, args)) return *code;

    // Owned by this thread for the life of the process and deliberately never closed:
    // the watchdog wakes when the process ends and the mutex is abandoned.
    bool existed = false;
    [[maybe_unused]] static NamedMutex* const _app_mutex =
        NamedMutex::create(RUNNING_MUTEX_NAME, MutexOwnership::Owned, existed).release();

    const std::string program_folder = winpath::parent(platform.system.own_exe_path());
    std::unique_ptr<ProcessHandle> first_watchdog = _launch_watchdog(platform.processes, program_folder);

    ConfigManager config(platform);
    SystemClock clock;
    NativeFileSource file_source;
    FileReputationEngine reputation(platform.processes, platform.system, file_source, clock);
    ProcessTableCommandLines command_lines(platform.process_table);
    AdvancedTamperDefense defense(DefenseServices{platform.processes, platform.system, platform.registry,
                                                  platform.protector, platform.protected_files, reputation,
                                                  command_lines, clock, platform.service_status},
                                  &config);
    files::NativeFileSystem file_system;
    FirewallManager firewall(config, FirewallFacilities{platform.processes, platform.system, file_system,
                                                        platform.process_table, platform.firewall_policy,
                                                        platform.protected_files});
    DefenseAnalysis analysis(defense);
    // Answers of this run; the monitor's thread reads them until it is gone. One ends
    // with its program's last process: its rule goes then.
    SessionDecisions session;
    TrafficMonitor monitor(config, &firewall, analysis,
                           MonitorServices{platform.net, platform.process_table, platform.system, clock});
    const MonitorLink monitor_link(firewall, monitor);
    monitor.set_session_decisions(&session, [&firewall](const std::string& path) {
        (void)firewall.delete_app_rule(path);
    });
    monitor.start();

    std::optional<ui::TrayManager> tray;
    ui::AppServices services;
    services.stop_monitor = [&monitor] { monitor.stop(); };
    services.emergency_cleanup = [&firewall] { firewall.emergency_cleanup(); };
    services.apply_mode = [&firewall](const std::string& mode) { firewall.apply_mode(mode); };
    services.apply_mode_and_wait = [&firewall](const std::string& mode) {
        return firewall.apply_mode(mode, {}, {}, false);
    };
    services.delete_app_rule = [&firewall, &session](const std::string& path) {
        session.forget(path);
        (void)firewall.delete_app_rule(path);
    };
    services.clear_pelmor_rules = [&firewall] { return firewall.clear_pelmor_rules(false); };
    fill_monitor_view_services(services, firewall, monitor, defense, reputation, session, config);
    fill_site_blocker_services(services, platform.processes, platform.system);
    services.maintenance = make_maintenance_services({platform, config, firewall, monitor, defense});
    Win32NotificationState notification_state;
    services.notification_state = &notification_state;
    services.running_paths = [&platform] {
        std::set<std::string> paths;
        if (const auto running = platform.process_table.list(ProcessFields::NameAndPath))
            for (const ProcessInfo& process : *running)
                if (!process.path.empty()) paths.insert(winpath::lower(process.path));
        return paths;
    };
    services.show_tray_tooltip = [&tray](const std::string& text) {
        if (tray) tray->set_tooltip(text);
    };
    Win32RegistryValueKinds value_kinds;
    const AppScanner scanner(platform.registry, file_system, value_kinds);
    // Made before the window, so that it outlives the window's timer that drives it.
    std::optional<WatchdogKeeping> watchdog_keeping;
    std::optional<ui::PelmorFirewallApp> window;
    // Made after the window and the tray, so it ends (and stops reporting to them) first.
    Win32FirewallStore firewall_store;
    std::optional<FirewallWatcher> watcher;
    services.firewall_as_set = [&watcher] {
        return watcher ? firewall_as_set_text(watcher->status()) : firewall_as_set_text({});
    };
    int exit_code = 0;
    try {
        window.emplace(config, services, winpath::join(program_folder, "assets"));
        (void)startup::remove_clean_exit_flag(config.config_dir());  // failure ignored
        // While the loop below runs: a watchdog that ends while this run goes on is replaced.
        watchdog_keeping.emplace(*window, std::move(first_watchdog), platform.process_table,
                                 watchdog_images(program_folder), [&platform, &program_folder] {
                                     return _launch_watchdog(platform.processes, program_folder);
                                 });

        ui::PelmorFirewallApp& app = *window;
        app.set_mode_bar_factory(ui::desktop_mode_widget_factory(app));
        // Goes before the window: it waits for its workers and unhooks the prompts.
        ui::ProgramsChecklistViews programs(app, services, [&scanner] { return scanner.get_installed_applications(); });
        programs.install();
        app.rules_view().set_checklist_box(
            [&programs](const std::string& name, bool ticked) { programs.set_box(name, ticked); });
        // Only the posted task touches the window, and it runs only while the window's
        // dispatcher exists; a worker that reports later has its news dropped.
        firewall.set_mode_listener([&app](const ModeApplication& outcome) {
            ui::post_to_ui([&app, outcome] { app.mode_application_ended({outcome.mode, outcome.applied, outcome.reason}); });
        });
        tray.emplace(
            winpath::join(program_folder, "assets\\logo.png"),
            [&app] { ui::post_to_ui([&app] { app.show_window_with_auth(); }); },
            [&app](const std::string& mode) { ui::post_to_ui([&app, mode] { app.switch_mode(mode); }); },
            [&app] { ui::post_to_ui([&app] { app.quit_app_with_auth(); }); },
            [&app] { ui::post_to_ui([&app] { app.toggle_desktop_widget(); }); });
        tray->set_decision_file_actions([&app] { ui::post_to_ui([&app] { app.export_decisions(); }); },
                                        [&app] { ui::post_to_ui([&app] { app.import_decisions(); }); });
        tray->start();
        if (options.start_hidden()) app.hide_window();
        watcher.emplace(firewall_store, firewall, clock, WatchReports{[&defense, &tray, &app](const std::vector<std::string>& lines) {
            for (const std::string& line : lines) {
                defense.record_firewall_change(line);
                diagnostics::print_line(line);
            }
            if (tray) tray->show_balloon("Varto Firewall", burst_summary(lines));
            ui::post_to_ui([&app, lines] {
                for (const std::string& line : lines) app.monitor_views().show_firewall_change(line);
            });
        }});
        watcher->start();

        try {
            firewall.apply_mode(config.get_mode(), {}, {}, true);
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] Mode init: " << failure.what();
        }
        exit_code = app.run();
    } catch (...) {
        if (watcher) watcher->stop();
        stop_quietly(monitor, tray ? &*tray : nullptr);
        throw;
    }
    if (watcher) watcher->stop();
    stop_quietly(monitor, tray ? &*tray : nullptr);
    return exit_code;
}

}  // namespace varto::app
