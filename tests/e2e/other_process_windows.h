// Windows of a program the test started, found and read from outside it: by their
// owner and title, and through the messages the system carries across processes.
#pragma once

#include <windows.h>

#include <string>

namespace varto::e2e {

DWORD owner_pid(HWND hwnd);
// A top-level window of process `pid` titled `title`; only a shown one unless
// `visible_only` is false. Null when none.
HWND top_window(DWORD pid, const std::wstring& title, bool visible_only = true);
// The whole text of an edit control (WM_GETTEXT is marshalled); empty when the
// program does not answer.
std::wstring edit_text(HWND edit);
// The file the process runs, as the system names it.
std::string image_path(HANDLE process);

}  // namespace varto::e2e
