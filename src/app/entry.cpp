#include "app/entry.h"

#include <windows.h>

#include <filesystem>
#include <optional>

#include "app/uninstall_pin.h"
#include "core/config/config_manager.h"
#include "core/defense/tamper_defense.h"
#include "core/firewall/firewall_manager.h"
#include "core/monitor/defense_analysis.h"
#include "core/monitor/traffic_monitor.h"
#include "core/startup/clean_exit_flag.h"
#include "core/startup/crash_log.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/winpath.h"
#include "ui/win32/main_window.h"
#include "ui/win32/tray_manager.h"
#include "ui/win32/ui_thread.h"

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

void _launch_watchdog(ProcessRunner& processes, const std::string& program_folder) {
    for (const char* name : {WATCHDOG_FILE, OLD_WATCHDOG_FILE}) {
        const std::string path = winpath::join(program_folder, name);
        if (!files::exists(path)) continue;
        if (!processes.start_detached(path, {}, CREATE_NO_WINDOW_FLAG | DETACHED_PROCESS_FLAG | CREATE_NEW_PROCESS_GROUP_FLAG))
            diagnostics::line() << "[WARN] Watchdog launch failed: " << name << " could not be started (error "
                                << GetLastError() << ")";
        return;
    }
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
    _launch_watchdog(platform.processes, program_folder);

    ConfigManager config(platform);
    SystemClock clock;
    NativeFileSource file_source;
    FileReputationEngine reputation(platform.processes, platform.system, file_source, clock);
    ProcessTableCommandLines command_lines(platform.process_table);
    AdvancedTamperDefense defense(DefenseServices{platform.processes, platform.system, platform.registry,
                                                  platform.protector, reputation, command_lines, clock},
                                  &config);
    files::NativeFileSystem file_system;
    FirewallManager firewall(config, FirewallFacilities{platform.processes, platform.system, file_system,
                                                        platform.process_table, platform.firewall_policy});
    DefenseAnalysis analysis(defense);
    TrafficMonitor monitor(config, &firewall, analysis,
                           MonitorServices{platform.net, platform.process_table, platform.system, clock});
    firewall.set_traffic_monitor(&monitor);
    monitor.start();

    ui::AppServices services;
    services.stop_monitor = [&monitor] { monitor.stop(); };
    services.emergency_cleanup = [&firewall] { firewall.emergency_cleanup(); };
    services.apply_mode = [&firewall](const std::string& mode) { firewall.apply_mode(mode); };
    std::optional<ui::PelmorFirewallApp> window;
    std::optional<ui::TrayManager> tray;
    int exit_code = 0;
    try {
        window.emplace(config, services, winpath::join(program_folder, "assets"));
        (void)startup::remove_clean_exit_flag(config.config_dir());  // failure ignored

        ui::PelmorFirewallApp& app = *window;
        tray.emplace(
            winpath::join(program_folder, "assets\\logo.png"),
            [&app] { ui::post_to_ui([&app] { app.show_window_with_auth(); }); },
            [&app](const std::string& mode) { ui::post_to_ui([&app, mode] { app.switch_mode(mode); }); },
            [&app] { ui::post_to_ui([&app] { app.quit_app_with_auth(); }); },
            [&app] { ui::post_to_ui([&app] { app.toggle_desktop_widget(); }); });
        tray->start();
        if (options.start_hidden()) app.hide_window();

        try {
            firewall.apply_mode(config.get_mode(), {}, {}, true);
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] Mode init: " << failure.what();
        }
        exit_code = app.run();
    } catch (...) {
        stop_quietly(monitor, tray ? &*tray : nullptr);
        throw;
    }
    stop_quietly(monitor, tray ? &*tray : nullptr);
    return exit_code;
}

}  // namespace varto::app
