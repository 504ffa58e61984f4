// Entry of VartoFirewall.exe. For now it starts and ends with code 0; the start-up
// sequence arrives with the entry work.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
