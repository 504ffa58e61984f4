// The clean-exit flag: "clean_exit.flag" in the data folder, holding "clean_exit",
// written just before an orderly end; the watchdog deletes it after that end, and the
// next start deletes one left over. It is a record only: any program of the user can
// make one, so what tells the watchdog of an orderly end is the main program's exit
// code (watchdog_link.h), and nothing of the main program reads the flag either.
#pragma once

#include <string>

#include "core/startup/crash_log.h"

namespace varto::startup {

inline constexpr const char* CLEAN_EXIT_FLAG_TEXT = "clean_exit";

// Creates the data folder with its parents and writes the flag whole. False when that
// fails, a link in the data folder's place or the flag's included.
bool write_clean_exit_flag(const std::string& data_dir);

// Deletes a flag left by an earlier run. False when one is there and stays.
bool remove_clean_exit_flag(const std::string& data_dir);

}  // namespace varto::startup
