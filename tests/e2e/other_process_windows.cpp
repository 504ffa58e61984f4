/*
 * Finds another process's top-level windows by owner and title, and reads its edit text and image
 * path without hanging on a stuck program.
 */
#include "other_process_windows.h"

#include "platform/win32/win32_text.h"
#include "window_test_support.h"

namespace varto::e2e {

DWORD owner_pid(HWND hwnd) {
    // Stays 0 when the handle is no longer a window, so one closed during a walk matches no
    // started program.
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

HWND top_window(DWORD pid, const std::wstring& title, bool visible_only) {
    // Walks from the top of the Z order down, so the frontmost of several matches wins.
    for (HWND hwnd = GetTopWindow(nullptr); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        if (owner_pid(hwnd) != pid || (visible_only && !IsWindowVisible(hwnd))) continue;
        if (window_test::text_of(hwnd) == title) return hwnd;
    }
    return nullptr;
}

std::wstring edit_text(HWND edit) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    // WM_GETTEXT's size includes the terminator but its result does not: "abc" needs 4 characters,
    // copies 3 and is resized to 3.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                        &copied);
    text.resize(copied);
    return text;
}

std::string image_path(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    // In: the buffer's capacity in characters; out: the path's length without the terminator.
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    return win32::narrow(std::wstring_view(buffer.data(), size));
}

}  // namespace varto::e2e
