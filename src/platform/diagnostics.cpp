#include "platform/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "platform/files.h"

namespace varto::diagnostics {
namespace {

// The log is one per process, like standard output itself.
std::mutex g_mutex;
std::string g_log_file;

std::string utc_now() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// With the lock held.
void log_locked(std::string_view line) {
    if (g_log_file.empty()) return;
    const std::string entry = utc_now() + " " + std::string(line) + "\r\n";
    std::error_code ec;
    const auto size = std::filesystem::file_size(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(g_log_file.data()), g_log_file.size())), ec);
    if (!ec && size + entry.size() > LOG_ROTATE_BYTES) (void)files::rename_file(g_log_file, g_log_file + ".1");
    (void)files::append(g_log_file, entry);
}

}  // namespace

void set_log_file(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_log_file = path;
}

void print_line(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    std::lock_guard lock(g_mutex);
    // Through std::cout, so that whoever redirects the stream (tests do) sees the line.
    std::cout << text << std::flush;
    try {
        log_locked(line);
    } catch (...) {
        // The line is on standard output; a log that cannot take it loses only this copy.
    }
}

Line::~Line() {
    try {
        print_line(text_.str());
    } catch (...) {
    }
}

}  // namespace varto::diagnostics
