// The setup's and the uninstaller's way to end a running main program and its watchdog
// in order: the same gated quit as the tray's Exit, then waiting until both are gone.
#pragma once

#include <chrono>

namespace varto::watchdog {

// Asks every running main program to quit and waits until no main program and no
// watchdog runs any more. False when something still runs at `deadline` (the user
// refused the PIN gate, or a program hangs); nothing is killed.
bool end_program_in_order(std::chrono::milliseconds deadline);

}  // namespace varto::watchdog
