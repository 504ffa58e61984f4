// The one-line diagnostics ("[WARN] ...", "[ERROR] ...", "[SECURITY ALERT] ...").
// Each line goes to standard output, as it always has, and, once a program has named
// its log file, to the end of that file too: a program of the Windows subsystem has no
// console, and the log is what a user can send.
//
// The log lives in the user's data folder, so it is written only through the
// link-refusing file operations; a line that cannot be logged still reaches standard
// output. When a line would take the log past LOG_ROTATE_BYTES, the log first becomes
// its one older copy (the log's name + ".1", replacing the previous one).
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

namespace varto::diagnostics {

inline constexpr const char* LOG_FILE_NAME = "varto.log";
inline constexpr std::size_t LOG_ROTATE_BYTES = 1024 * 1024;

// Every later line is appended to `path` too; an empty path stops the logging. Meant
// to be called once, at the start of a program.
void set_log_file(const std::string& path);

// Writes `line` and a line break to standard output and the log, one line at a time
// whatever the thread. In the log each line starts with its UTC time.
void print_line(std::string_view line);

// Gathers one line with <<, and prints it when the statement ends:
//   diagnostics::line() << "[ERROR] netsh batch: " << error;
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();
    template <typename T>
    Line& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    std::ostringstream text_;
};
inline Line line() { return {}; }

}  // namespace varto::diagnostics
