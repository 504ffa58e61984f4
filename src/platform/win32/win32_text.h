// The UTF-8 <-> UTF-16 crossing at Win32 calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace varto::win32 {

// MinGW's wchar_t is 16 bits wide, so char16_t and wchar_t text share one layout.
inline std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline std::string narrow(std::wstring_view utf16) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace varto::win32
