#include "platform/process.h"

namespace varto {

// The rules of CommandLineToArgvW: backslashes are literal unless they precede a
// double quote, so a run of them before a quote (or before the closing quote) doubles.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string build_command_line(const std::string& exe, const std::vector<std::string>& args) {
    // The program name is parsed differently (no backslash escapes): quote it plainly.
    std::string line = "\"" + exe + "\"";
    for (const auto& arg : args) {
        line += ' ';
        line += quote_argument(arg);
    }
    return line;
}

}  // namespace varto
