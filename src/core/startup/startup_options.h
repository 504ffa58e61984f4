// What the main program's command line asks for, and the text handed on when the
// program restarts itself elevated.
#pragma once

#include <string>
#include <vector>

namespace varto::startup {

struct StartupOptions {
    bool prompt_uninstall_pin = false;
    bool no_elevation = false;
    bool startup = false;
    bool minimized = false;

    // Both options start with the window hidden behind the tray icon.
    bool start_hidden() const { return startup || minimized; }
};

// `args` are the arguments after the program name. Options count only as whole
// arguments, anywhere and in any order; anything else is ignored.
StartupOptions parse_options(const std::vector<std::string>& args);

// Every argument wrapped in double quotes, joined with single blanks, so that the
// elevated copy gets back what this one was given. A double quote inside an argument,
// and the backslashes before it or before the closing quote, are escaped as Windows'
// argument parser reads them: unescaped, `dir\` would swallow the quote after it and
// join the next argument to it, and `a" "--prompt-uninstall-pin` would become two.
std::string elevation_parameters(const std::vector<std::string>& args);

}  // namespace varto::startup
