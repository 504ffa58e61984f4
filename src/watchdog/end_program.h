// The setup's and the uninstaller's way to end a running main program and its watchdog
// in order: the same gated quit as the tray's Exit, then waiting until both are gone.
#pragma once

#include <chrono>
#include <string>

#include "platform/process_table.h"

namespace varto::watchdog {

// Asks every main program of ours to quit and waits until no program of ours runs any
// more. Ours are the processes whose image is the main program or the watchdog in
// `install_folder`, each held by its handle from when it is first seen; a window of our
// class or a mutex of our names in any other process is neither asked nor waited for.
// False when something of ours still runs at `deadline` (the user refused the PIN
// gate, or a program hangs); nothing is killed.
bool end_program_in_order(ProcessTable& table, const std::string& install_folder, std::chrono::milliseconds deadline);

}  // namespace varto::watchdog
