/*
 * Counts and cuts UTF-8 text by code point, taking every byte that is not a continuation byte as
 * the start of a character.
 */
#include "ui/model/text_cut.h"

#include <algorithm>

namespace varto::ui {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // Stops at the next character's first byte: "aéb" with count 2 is cut at index 3, after
        // both bytes of "é".
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace varto::ui
