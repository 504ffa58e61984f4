// The clean-exit flag: "clean_exit.flag" in the data folder, holding "clean_exit",
// written just before an orderly end; the watchdog reads and deletes it, and the next
// start deletes one left over.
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

// True while a flag is there: once the start-up removed the stale one, an orderly end
// of this run has begun.
bool clean_exit_flag_present(const std::string& data_dir);

}  // namespace varto::startup
