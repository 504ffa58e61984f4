// UTF-8 <-> UTF-16 at the Win32 calls of the window layer, and palette colours.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/text.h"
#include "ui/model/palette.h"

namespace varto::ui {

inline std::wstring wide(std::string_view text) {
    std::u16string u = utf8_to_utf16(text);
    return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

inline std::string narrow(std::wstring_view text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline constexpr COLORREF to_colorref(Rgb rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The text of any window.
std::wstring window_text(HWND hwnd);

}  // namespace varto::ui
