/*
 * Turns a failure into crash log text and appends it to the log in the data folder. The append
 * writes the report exactly as given, so shortening and line endings must already have been done
 * by the formatting step.
 */
#include "core/startup/crash_log.h"

#include <filesystem>
#include <regex>

#include "core/config/config_manager.h"
#include "platform/files.h"

namespace varto::startup {

std::string shorten_file_references(const std::string& report) {
    static const std::regex file_reference(R"re(File "([^"]*)")re");
    std::string out;
    auto last = report.cbegin();
    for (std::sregex_iterator it(report.begin(), report.end(), file_reference), end; it != end; ++it) {
        const auto& match = *it;
        out.append(last, match[0].first);
        const std::string path = match[1].str();
        // Either slash ends a folder name: `File "C:\a/b.cpp"` becomes `File "b.cpp"`, and a path
        // without one is kept whole.
        const auto sep = path.find_last_of("\\/");
        out += "File \"" + (sep == std::string::npos ? path : path.substr(sep + 1)) + "\"";
        last = match[0].second;
    }
    out.append(last, report.cend());
    return out;
}

std::string format_crash_report(const std::string& kind, const std::string& message,
                                const std::vector<std::string>& locations) {
    std::string report = kind + ": " + message;
    for (const auto& location : locations) report += "\n  " + location;
    // Shortening runs on the joined text, so paths in the message are covered as well as those in
    // the locations.
    report = shorten_file_references(report);
    // One report is followed by one line break; every line break is CRLF on disk.
    std::string crlf;
    // Carriage returns are dropped and written anew, so text that already has CRLF does not end up
    // with a doubled CR.
    for (char c : report + "\n") {
        if (c == '\n') crlf += "\r\n";
        else if (c != '\r') crlf += c;
    }
    return crlf;
}

bool append_crash_report(const std::string& data_dir, const std::string& report) {
    std::error_code ignored;
    const auto folder = path_from_utf8(data_dir);
    std::filesystem::create_directories(folder, ignored);
    return !files::append(path_to_utf8(folder / CRASH_LOG_FILE), report).has_value();
}

}  // namespace varto::startup
