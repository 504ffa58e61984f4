// The question before an import: what it would change, and Merge / Replace / Cancel.
#pragma once

#include <windows.h>

#include <string>

#include "ui/model/decisions_transfer_flow.h"
#include "ui/win32/kit/fonts.h"

namespace varto::ui {

inline constexpr std::string_view IMPORT_PREVIEW_TITLE = "Import Decisions";
inline constexpr std::string_view IMPORT_MERGE_TEXT = "Merge";
inline constexpr std::string_view IMPORT_REPLACE_TEXT = "Replace";
inline constexpr std::string_view IMPORT_CANCEL_TEXT = "Cancel";
inline constexpr std::string_view IMPORT_PREVIEW_HINT =
    "Merge keeps your other decisions and sites; Replace leaves exactly what the file holds.";

// Cancel when the window is closed or cannot be made.
ImportChoice ask_import_choice(HWND owner, FontCache& fonts, const std::string& preview);

}  // namespace varto::ui
