#include "common/text.h"

#include <windows.h>

#include "platform/text.h"

namespace winsim {

std::wstring wide(std::string_view utf8) {
    const std::u16string text = varto::utf8_to_utf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::string narrow(std::wstring_view utf16) {
    return varto::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

bool iequals(std::string_view a, std::string_view b) {
    return varto::ascii_lower(a) == varto::ascii_lower(b);
}

std::string lower_path(std::string_view utf8) {
    std::wstring text = wide(utf8);
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return narrow(text);
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

}  // namespace winsim
