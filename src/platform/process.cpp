#include "platform/process.h"

namespace varto {

// The rules of CommandLineToArgvW: backslashes are literal unless they precede a
// double quote, so a run of them before a quote (or before the closing quote) doubles.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    return quoted_argument(arg);
}

std::string quoted_argument(const std::string& arg) {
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

std::optional<std::string> command_line_refusal(const std::string& exe, const std::vector<std::string>& args) {
    if (exe.find_first_of(std::string("\"\0", 2)) != std::string::npos) {
        return "the program path holds a double quote or a NUL character";
    }
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) return "an argument holds a NUL character";
    }
    return std::nullopt;
}

}  // namespace varto
