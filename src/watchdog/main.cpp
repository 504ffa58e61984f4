// Entry of VartoFirewallWatchdog.exe. For now it starts and ends with code 0; the
// watch-and-restore sequence arrives with the watchdog work.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
