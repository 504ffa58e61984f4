// "Add Program Rule": the target mode and the permission for a program chosen from
// disk, over the main window, holding its input until saved or cancelled.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ui/model/rules_table.h"
#include "ui/win32/kit/fonts.h"

namespace varto::ui {

// The choice made with "Save Rule"; none on "Cancel" or the close button.
std::optional<AddRuleChoice> ask_program_rule(HWND owner, FontCache& fonts, const std::string& path);

}  // namespace varto::ui
