// Small text helpers shared by the threat analysis and the file checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace varto::defense_text {

// The first `count` characters of UTF-8 text, never cutting a character in two.
inline std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// Hexadecimal text back to bytes; empty for text that is not hexadecimal.
inline std::string from_hex(std::string_view hex) { return varto::from_hex(hex).value_or(std::string()); }

}  // namespace varto::defense_text
