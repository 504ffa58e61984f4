// "Export CSV…" of the tables: the save chooser, then the file written whole; a
// failure is told in a message box.
#pragma once

#include <windows.h>

#include <string>

namespace varto::ui {

void save_csv(HWND owner, const std::string& default_name, const std::string& csv_text);

}  // namespace varto::ui
