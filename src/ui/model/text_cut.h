// Cutting UTF-8 text to a number of characters (code points), never inside one.
#pragma once

#include <cstddef>
#include <string_view>

namespace varto::ui {

std::size_t utf8_length(std::string_view text);
// The first `count` characters of `text` (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace varto::ui
