/*
 * Reads the command line into option flags and, for the elevated restart, joins the arguments back
 * into one string. Unknown arguments are skipped by the first step but kept by the second.
 */
#include "core/startup/startup_options.h"

#include "platform/process.h"

namespace varto::startup {

StartupOptions parse_options(const std::vector<std::string>& args) {
    StartupOptions options;
    for (const auto& arg : args) {
        // An option given twice just sets its flag again.
        if (arg == "--prompt-uninstall-pin") options.prompt_uninstall_pin = true;
        else if (arg == "--no-elevation") options.no_elevation = true;
        else if (arg == "--startup") options.startup = true;
        else if (arg == "--minimized") options.minimized = true;
    }
    return options;
}

std::string elevation_parameters(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        if (!text.empty()) text += ' ';
        text += quoted_argument(arg);
    }
    return text;
}

}  // namespace varto::startup
