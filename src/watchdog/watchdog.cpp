#include "watchdog/watchdog.h"

#include <charconv>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/startup/watchdog_link.h"
#include "platform/diagnostics.h"
#include "platform/our_processes.h"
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

// A whole decimal number that fits `T`, digits only; nullopt for anything else.
template <typename T>
std::optional<T> whole_number(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string main_program_path(Host& host) {
    return winpath::join(winpath::parent(host.own_exe_path()), MAIN_PROGRAM_FILE);
}

}  // namespace

Command parse_command(const std::vector<std::string>& args) {
    Command command;
    if (args.empty()) return command;
    if (args[0] == RESTORE_DEFAULTS_OPTION) command.task = Task::RestoreDefaults;
    if (args[0] == END_PROGRAM_OPTION) command.task = Task::EndProgram;
    if (args[0] == startup::WATCH_OPTION && args.size() >= 3) {
        const auto pid = whole_number<std::uint32_t>(args[1]);
        const auto started = whole_number<std::uint64_t>(args[2]);
        if (pid && started && *pid != 0) command.target = WatchTarget{*pid, *started};
    }
    return command;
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

bool another_watchdog_runs(Host& host) {
    OurProcessQuery query;
    query.images = {host.own_exe_path()};
    query.except_pid = host.own_pid();
    query.elevated_only = true;
    return !hold_our_processes(host.process_table(), query).empty();
}

int run(Host& host, const std::optional<WatchTarget>& target) {
    // The mutex name only keeps a second watchdog of ours from watching the same run.
    // Anyone can create the name, so a watchdog that finds it taken ends only when an
    // elevated watchdog of ours runs; otherwise the main program would be left without
    // its fail-safe by whoever made it.
    const OwnMutex own_mutex = host.create_own_mutex();
    if (own_mutex.outcome == OwnMutex::Outcome::HeldByAnother) {
        if (another_watchdog_runs(host)) return 0;
        diagnostics::print_line(
            "[SECURITY ALERT] The watchdog's mutex was created by a program that is not our watchdog; watching anyway");
    } else if (own_mutex.outcome == OwnMutex::Outcome::Failed) {
        diagnostics::print_line("[WARN] Watchdog mutex could not be created; watching without it");
    }
    if (!target) return 0;  // started by hand: no program named to watch

    const std::string main_program = main_program_path(host);
    const std::unique_ptr<ProcessHandle> program = host.process_table().open(target->pid);
    if (!program || program->creation_time() != target->started) {
        // It ended before it could be held: whatever it changed is undone, but nothing
        // is started on the word of a process that can no longer be checked.
        diagnostics::line() << "[WARN] Watchdog: the program " << target->pid << " had already ended";
        restore_firewall_defaults(host);
        return 0;
    }
    if (!runs_image(*program, main_program)) {
        diagnostics::line() << "[SECURITY ALERT] Watchdog: process " << target->pid << " runs "
                            << program->image_path() << ", not " << main_program << "; nothing to watch";
        return 0;
    }

    const std::optional<std::uint32_t> exit_code = program->wait_for_exit(std::nullopt);
    restore_firewall_defaults(host);
    if (!exit_code) {
        diagnostics::print_line("[WARN] Watchdog: the wait for the main program failed; the firewall is restored");
        return 0;
    }
    // Only the main program itself sets its exit code (an ordinary program of the user
    // cannot end an elevated one), and it gives this one only after an orderly end. The
    // clean-exit flag in the user's folder decides nothing: anyone could make it.
    if (*exit_code == startup::ORDERLY_EXIT_CODE) {
        host.delete_file(winpath::join(host.data_dir(), CLEAN_EXIT_FLAG));
        return 0;
    }
    if (!host.file_exists(main_program)) return 0;
    const std::unique_ptr<ProcessHandle> second =
        host.processes().start_watched(main_program, {"--minimized"}, CREATE_NO_WINDOW_FLAG);
    // The second run is watched through the handle of its start; it is not started again.
    if (second && second->wait_for_exit(std::nullopt)) restore_firewall_defaults(host);
    return 0;
}

}  // namespace varto::watchdog
