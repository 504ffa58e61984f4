// UTF-8 <-> UTF-16 conversion and small text helpers shared by every layer.
// Inside the program all text is UTF-8; UTF-16 exists only at Win32 calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varto {

// Invalid UTF-8 sequences become U+FFFD; the conversion never throws.
std::u16string utf8_to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// ASCII-only lower-casing, for keywords and other texts of ASCII letters.
std::string ascii_lower(std::string_view text);
// The Unicode simple lower-case mapping of one code point, from a table of our own so
// that every build (and every Windows locale) gives the same answer.
char32_t simple_lower(char32_t cp);
// Every character through simple_lower: Windows paths are compared after this, byte
// for byte. Bytes that are not valid UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

std::string trim(std::string_view text);
bool starts_with_icase(std::string_view text, std::string_view prefix);

// Lower-case hexadecimal of raw bytes.
std::string to_hex(std::string_view bytes);
// Hexadecimal text (two digits per byte, either letter case) back to bytes; none for
// text that is not hexadecimal.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace varto
