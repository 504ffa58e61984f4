// The system's "open file" chooser for picking one program from disk.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace varto::ui {

// The chosen file's full path, none when the chooser was cancelled or closed.
std::optional<std::string> choose_program_file(HWND owner);

}  // namespace varto::ui
