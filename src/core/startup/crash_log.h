// The crash log: "crash.log" in the data folder, only ever appended to. A report names
// the failure and, where known, where it happened; folder names never reach it.
#pragma once

#include <string>
#include <vector>

namespace varto::startup {

inline constexpr const char* CRASH_LOG_FILE = "crash.log";
inline constexpr const char* CLEAN_EXIT_FLAG_FILE = "clean_exit.flag";

// Every `File "<path>"` becomes `File "<last component of path>"`.
std::string shorten_file_references(const std::string& report);

// "<kind>: <message>" followed by one line per location, already shortened, every
// line ending in CRLF.
std::string format_crash_report(const std::string& kind, const std::string& message,
                                const std::vector<std::string>& locations);

// Creates the folder with its parents and appends the report. False when that fails
// (a link in the data folder's place or the log's included); the caller has nowhere
// else to report it.
bool append_crash_report(const std::string& data_dir, const std::string& report);

}  // namespace varto::startup
