#include "platform/process_table.h"

namespace varto {

std::vector<std::string> split_command_line(const std::string& command_line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = command_line.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };

    // The program name ends at the next blank, or at its closing quote; backslashes in
    // it are plain characters.
    while (i < n && blank(command_line[i])) ++i;
    if (i >= n) return args;
    std::string program;
    if (command_line[i] == '"') {
        ++i;
        while (i < n && command_line[i] != '"') program += command_line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !blank(command_line[i])) program += command_line[i++];
    }
    args.push_back(program);

    while (true) {
        while (i < n && blank(command_line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(command_line[i]))) {
            if (command_line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && command_line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && command_line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (command_line[i] == '"') {
                // Inside quotes a doubled quote stands for one literal quote.
                if (quoted && i + 1 < n && command_line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += command_line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace varto
