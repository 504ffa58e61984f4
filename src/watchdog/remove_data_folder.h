// The uninstaller's removal of the user's settings, run by the watchdog program so that
// the elevated uninstaller never deletes by a path in the user's folder itself.
#pragma once

#include <string>
#include <string_view>

namespace varto::watchdog {

inline constexpr std::string_view REMOVE_DATA_FOLDER_OPTION = "--remove-data-folder";

// True when the program's first argument is REMOVE_DATA_FOLDER_OPTION.
bool asked_to_remove_data_folder();

// Removes the data folder without following any link in or to it (files::remove_folder_tree).
// The exit code: 0 when it is gone (or was never there), 1 when anything stayed.
int remove_data_folder(const std::string& data_dir);

}  // namespace varto::watchdog
