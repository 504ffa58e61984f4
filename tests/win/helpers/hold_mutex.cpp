// Child program for the named mutex tests:
//   hold_mutex MUTEX READY GO MODE
// creates MUTEX owned (through the program's own NamedMutex), signals the event READY,
// then, by MODE: "hold" waits forever (to be killed); "exit" waits for the event GO and
// ends without releasing; "release" waits for GO, releases, then ends.
#include <windows.h>

#include <string>

#include "platform/mutex.h"
#include "platform/win32/win32_text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    const std::wstring mode = argv[4];
    bool existed = false;
    auto mutex = varto::NamedMutex::create(varto::win32::narrow(argv[1]), varto::MutexOwnership::Owned, existed);
    if (!mutex || existed) return 3;
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (ready == nullptr || go == nullptr || !::SetEvent(ready)) return 4;
    if (mode == L"hold") {
        for (;;) ::Sleep(INFINITE);
    }
    ::WaitForSingleObject(go, INFINITE);
    if (mode == L"release" && !mutex->release()) return 5;
    // "exit": the thread ends still owning the mutex, which abandons it.
    return 0;
}
