// Child program for the environment tests: writes its whole environment block to
// standard output as UTF-8, each "NAME=value" entry followed by NUL.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain() {
    std::string out;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, entry, -1, text.data(), size, nullptr, nullptr);
        out += text;
        out += '\0';
    }
    ::FreeEnvironmentStringsW(block);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return 0;
}
