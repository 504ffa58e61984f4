// How another of our elevated programs (the setup, the uninstaller) asks a running main
// program to end in order: it posts this registered window message to every top-level
// window of this class. The window answers it exactly as it answers the tray's Exit, so
// the PIN gate still decides. A program of lower integrity cannot post it (Windows drops
// such messages on their way up), and no code path skips the gate for it.
#pragma once

namespace varto::startup {

inline constexpr const wchar_t* MAIN_WINDOW_CLASS = L"VartoFirewallMainWindow";
inline constexpr const wchar_t* QUIT_REQUEST_MESSAGE = L"VartoFirewallQuitRequest";

}  // namespace varto::startup
