// The keyboard of the program's own windows, as in a dialog: Tab and Shift+Tab move
// through the WS_TABSTOP controls (into containers marked WS_EX_CONTROLPARENT), Enter
// presses the focused push button or else the window's default button, and Esc sends
// the window WM_COMMAND IDCANCEL, which each dialog takes as its Cancel. A control that
// asks for a key (WM_GETDLGCODE with DLGC_WANTMESSAGE: an open drop-down list, an entry
// with its own Return) keeps it.
#pragma once

#include <windows.h>

namespace varto::ui {

// For every message loop of the window thread, before TranslateMessage: true when the
// message was handled here and must not be dispatched again.
bool route_dialog_keys(MSG& msg);

// True for the Esc key's WM_COMMAND IDCANCEL (sent by `route_dialog_keys`), which the
// window takes as its Cancel.
inline bool is_escape_command(UINT message, WPARAM wparam, LPARAM lparam) {
    return message == WM_COMMAND && LOWORD(wparam) == IDCANCEL && HIWORD(wparam) == 0 && lparam == 0;
}

}  // namespace varto::ui
