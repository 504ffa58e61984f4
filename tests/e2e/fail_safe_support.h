// What the fail-safe's end-to-end tests and the soak share: the main program and its
// watchdog found and ended, and the simulated firewall judged against Windows' defaults.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_support.h"

namespace varto::e2e {

inline constexpr char MAIN_EXE[] = "VartoFirewall.exe";
inline constexpr char WATCHDOG_EXE[] = "VartoFirewallWatchdog.exe";
inline constexpr char WINDOWS_DEFAULT_POLICY[] = "blockinbound,allowoutbound";
inline constexpr char BLOCK_BOTH_POLICY[] = "blockinbound,blockoutbound";

bool policy_everywhere(const nlohmann::json& state, const std::string& policy);
// A rule named with either of the prefixes the watchdog sweeps.
bool has_system_rule(const nlohmann::json& state);
// The default policy on every profile and no rule of ours; other rules may stay.
bool at_windows_defaults(const nlohmann::json& state);
// Sandbox mode in force: blocked both ways, the kill switch's two rules and only
// `kept` (a rule not of ours) beside them.
bool sandbox_mode_applied(const nlohmann::json& state, const std::string& kept);
// Finished restore sequences: each ends with the watchdog's PowerShell sweep.
int watchdog_sweeps(const nlohmann::json& state);
// True when the last tools the firewall saw were one whole restore of the watchdog
// (its commands run side by side, so in any order): nothing ran after it.
bool restore_ran_last(const nlohmann::json& state);

// Ends every watchdog first, so that none restarts a program ended here, then every
// main program, and again while a dying program may still have started a watchdog.
// False when some were still running after 30 seconds.
bool end_main_programs();

// "--watch <id> <creation time>": the command line with which the main program starts
// a watchdog for itself, here naming `process`.
std::string watch_arguments(HANDLE process);

// The main window of the process `process_id`; null until it exists.
HWND main_window_of(DWORD process_id);

// Writes the mode through the program's own store (so its seal verifies), with closing
// the window quitting and, when `allowed_program` is set, one stored strict decision.
bool store_mode(const std::string& mode, const std::string& allowed_program = "");

// A running watchdog other than `except`, once one appears; null at the deadline.
std::unique_ptr<Program> wait_for_watchdog(DWORD except, std::chrono::milliseconds deadline);

// Ends every watchdog first, so that none restarts a program ended here, then every
// main program; true when none is left by the deadline.
bool end_main_programs_and_watchdogs(std::chrono::milliseconds deadline);

}  // namespace varto::e2e
