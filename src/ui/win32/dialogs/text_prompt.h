// A small modal question owned by the main window: a title, a prompt text, one entry
// that shows every character as "*", OK and Cancel.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ui/win32/kit/fonts.h"

namespace varto::ui {

// The entered text (untrimmed), or none on Cancel or when the window was closed.
std::optional<std::string> ask_masked_text(HWND owner, FontCache& fonts, const std::string& title,
                                           const std::string& prompt);

}  // namespace varto::ui
