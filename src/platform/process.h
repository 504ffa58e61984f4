// Starting external programs: always by full path with an argument vector,
// never through a shell, never with a console window.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_handle.h"

namespace varto {

enum class OutputMode { Discard, Capture };

// Win32 process creation flags, for start_detached callers outside the Win32 layer.
inline constexpr unsigned long CREATE_NO_WINDOW_FLAG = 0x08000000;
inline constexpr unsigned long DETACHED_PROCESS_FLAG = 0x00000008;
inline constexpr unsigned long CREATE_NEW_PROCESS_GROUP_FLAG = 0x00000200;

struct RunOptions {
    OutputMode output = OutputMode::Discard;
    // The child is killed when it runs longer than this.
    std::optional<std::chrono::milliseconds> time_limit;
    // Added to (or replacing in) the child's environment, which is otherwise the system
    // tools' own (system_environment.h): nothing of the caller's environment passes.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

struct RunResult {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;
    std::string output;  // standard output, when captured
    std::string errors;  // standard error, when captured
    std::string error_text;  // why it did not start or was ended, empty otherwise

    bool succeeded() const { return started && !timed_out && exit_code == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs the system tool `exe` with `args` and waits for it (or for the time limit).
    virtual RunResult run(const std::string& exe, const std::vector<std::string>& args,
                          const RunOptions& options) = 0;
    // Starts `exe` (one of our own programs, or the installer) and returns at once; the
    // child inherits no handles, and its environment is the tools' own with only the
    // user's place variables added (system_environment.h): nothing else of this
    // process's environment, which the user may have set, reaches it.
    // `creation_flags` are Win32 process creation flags.
    virtual bool start_detached(const std::string& exe, const std::vector<std::string>& args,
                                unsigned long creation_flags) = 0;
    // The same start, holding the started process: null when it did not start.
    virtual std::unique_ptr<ProcessHandle> start_watched(const std::string& exe, const std::vector<std::string>& args,
                                                         unsigned long creation_flags) = 0;
};

// The command line Windows' argument parser (CommandLineToArgvW and the C runtime)
// splits back into exactly `exe` followed by `args`.
std::string build_command_line(const std::string& exe, const std::vector<std::string>& args);
std::string quote_argument(const std::string& arg);
// The same escapes, with the quotes also around an argument that needs none.
std::string quoted_argument(const std::string& arg);

// Whether build_command_line can carry `exe` and `args` whole: Windows reads a command
// line only up to its first NUL, so a NUL would silently drop everything after it, and
// the program name is quoted without escapes, so it must hold no double quote. Empty
// when it can; otherwise why not. The runners refuse what it refuses.
std::optional<std::string> command_line_refusal(const std::string& exe, const std::vector<std::string>& args);

}  // namespace varto
