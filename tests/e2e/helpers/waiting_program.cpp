// A program that only waits, for tests that need a live process under a name of their
// choosing (copied under that name before it is started). It ends by itself after five
// minutes, so a test run that dies before its clean-up leaves nothing behind for long.
#include <windows.h>

int wmain() {
    Sleep(5 * 60 * 1000);
    return 0;
}
