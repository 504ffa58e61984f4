// Child program that stands in for a downloaded installer: when started, it creates
// "<its own path>.ran" and ends, so a test can tell whether it was ever started.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t self[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768) return 2;
    const std::wstring marker = std::wstring(self, length) + L".ran";
    HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    ::CloseHandle(file);
    return 0;
}
