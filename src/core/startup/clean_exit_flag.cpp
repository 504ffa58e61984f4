/*
 * Writes and deletes the clean-exit flag through one path helper, so both act on the same file,
 * and turns the file layer's optional error into a plain success or failure.
 */
#include "core/startup/clean_exit_flag.h"

#include <filesystem>
#include <system_error>

#include "core/config/config_manager.h"
#include "platform/files.h"

namespace varto::startup {
namespace {

std::string flag_path(const std::string& data_dir) {
    return path_to_utf8(path_from_utf8(data_dir) / CLEAN_EXIT_FLAG_FILE);
}

}  // namespace

bool write_clean_exit_flag(const std::string& data_dir) {
    std::error_code ignored;
    // The error is dropped because a missing folder makes the write below fail, which gives false.
    std::filesystem::create_directories(path_from_utf8(data_dir), ignored);
    const std::string flag = flag_path(data_dir);
    return !files::atomic_replace(flag, flag + ".tmp", CLEAN_EXIT_FLAG_TEXT).has_value();
}

bool remove_clean_exit_flag(const std::string& data_dir) {
    return !files::remove_file(flag_path(data_dir)).has_value();
}

}  // namespace varto::startup
