// Child program that never ends by itself: the time limit must end it.
#include <windows.h>

int wmain() {
    for (;;) ::Sleep(INFINITE);
}
