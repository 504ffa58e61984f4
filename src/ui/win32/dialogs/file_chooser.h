// The system's file choosers: one program from disk, a decisions file to import, and
// where a file the user saves goes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace varto::ui {

// The chosen file's full path, none when the chooser was cancelled or closed.
std::optional<std::string> choose_program_file(HWND owner);

// A file type of a chooser: its label and pattern, e.g. {"JSON Files", "*.json"}.
struct ChooserType {
    std::string label;
    std::string pattern;
};
// The open chooser for an existing file of `types` (the first is preselected).
std::optional<std::string> choose_file_to_open(HWND owner, const std::string& title,
                                               const std::vector<ChooserType>& types);
// The save chooser, proposing `default_name`; `extension` (without the dot) is added
// when the user types a name without one, and replacing a file is asked first.
std::optional<std::string> choose_file_to_save(HWND owner, const std::string& title, const std::string& default_name,
                                               const std::string& extension, const std::vector<ChooserType>& types);

}  // namespace varto::ui
