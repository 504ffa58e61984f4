#include "platform/win32/win32_error.h"

#include <windows.h>

#include "platform/text.h"

namespace varto {

std::string error_text(unsigned long code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::string text;
    if (length > 0 && message) {
        text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(message), length));
        LocalFree(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    } else {
        text = "error";
    }
    return text + " (" + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace varto
