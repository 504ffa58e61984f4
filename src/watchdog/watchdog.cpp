#include "watchdog/watchdog.h"

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/winpath.h"

namespace varto::watchdog {
namespace {

using namespace std::chrono_literals;

struct RestoreCommand {
    bool powershell;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
};

const std::vector<RestoreCommand>& restore_commands() {
    static const std::vector<RestoreCommand> commands = {
        {false, {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"}, 5s},
        {false, {"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_Out"}, 5s},
        {false, {"advfirewall", "firewall", "delete", "rule", "name=PelmorFirewall_Killswitch_In"}, 5s},
        {false, {"advfirewall", "firewall", "delete", "rule", "name=VartoFirewall_Killswitch_Out"}, 5s},
        {false, {"advfirewall", "firewall", "delete", "rule", "name=VartoFirewall_Killswitch_In"}, 5s},
        // A rule made by netsh gets a generated identifier as its Name and keeps the name
        // it was given as its DisplayName, so both are tested.
        {true,
         {"-NoProfile", "-NonInteractive", "-Command",
          "Get-NetFirewallRule | Where-Object { $_.Name -like 'VartoFirewall_*' -or $_.Name -like "
          "'PelmorFirewall_*' -or $_.DisplayName -like 'VartoFirewall_*' -or $_.DisplayName -like "
          "'PelmorFirewall_*' } | Remove-NetFirewallRule -ErrorAction SilentlyContinue"},
         20s},
    };
    return commands;
}

bool ended(WaitResult result) { return result == WaitResult::Signaled || result == WaitResult::Abandoned; }

// The running mutex as soon as it can be opened, looked for again every poll until
// `within` has passed; null when it never could be. Watching starts at once, not at the
// end of the delay: a main program may change the firewall within it and be killed.
std::unique_ptr<WaitHandle> open_running_within(Host& host, std::chrono::milliseconds within) {
    for (std::chrono::milliseconds waited{0};; waited += RUNNING_MUTEX_POLL) {
        if (auto running = host.open_running_mutex()) return running;
        if (waited >= within) return nullptr;
        host.sleep(RUNNING_MUTEX_POLL);
    }
}

}  // namespace

Task task_from_argument(const std::string& first_argument) {
    if (first_argument == RESTORE_DEFAULTS_OPTION) return Task::RestoreDefaults;
    if (first_argument == END_PROGRAM_OPTION) return Task::EndProgram;
    return Task::Watch;
}

void restore_firewall_defaults(Host& host) {
    const std::string system32 = host.system32_dir();
    const std::string netsh = winpath::join(system32, "netsh.exe");
    const std::string powershell = winpath::join(system32, "WindowsPowerShell\\v1.0\\powershell.exe");
    const auto run_one = [&](const RestoreCommand& command) {
        RunOptions options;
        options.output = OutputMode::Discard;
        options.time_limit = command.limit;
        // Failures and time-outs are deliberately ignored: every other command still runs.
        (void)host.processes().run(command.powershell ? powershell : netsh, command.args, options);
    };
    // The commands change separate things (the policy, single rules by name, every rule
    // of ours by prefix) and none needs another's result, so they run side by side: the
    // user waits for the slowest, not for all six tool starts one after the other.
    std::vector<std::thread> runs;
    for (const auto& command : restore_commands()) {
        try {
            runs.emplace_back(run_one, std::cref(command));
        } catch (const std::system_error&) {
            run_one(command);  // no thread to be had: this one runs here
        }
    }
    for (auto& one : runs) one.join();
}

int run(Host& host) {
    // Only a mutex that another watchdog holds ends this one; a mutex that could not be
    // made for any other reason must not leave the main program without its fail-safe.
    const OwnMutex own_mutex = host.create_own_mutex();
    if (own_mutex.outcome == OwnMutex::Outcome::HeldByAnother) return 0;
    if (own_mutex.outcome == OwnMutex::Outcome::Failed) {
        diagnostics::print_line("[WARN] Watchdog mutex could not be created; watching without it");
    }

    auto running = open_running_within(host, START_DELAY);
    if (!running) return 0;  // no main program: nothing to guard

    (void)running->wait_forever();
    const std::string flag = winpath::join(host.data_dir(), CLEAN_EXIT_FLAG);
    if (host.file_exists(flag)) {
        restore_firewall_defaults(host);
        host.delete_file(flag);
        return 0;
    }

    restore_firewall_defaults(host);
    // Closed before the restart so that the new main program creates and owns a fresh mutex.
    running.reset();
    const std::string main_program = winpath::join(host.own_folder(), MAIN_PROGRAM_FILE);
    if (host.file_exists(main_program)) {
        (void)host.processes().start_detached(main_program, {"--minimized"}, CREATE_NO_WINDOW_FLAG);
    }
    auto second = open_running_within(host, REARM_DELAY);
    if (second && ended(second->wait_forever())) restore_firewall_defaults(host);
    return 0;
}

}  // namespace varto::watchdog
