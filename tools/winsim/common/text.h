// Text helpers shared by the stand-in tools: the UTF-8 <-> UTF-16 crossing and the
// case-insensitive comparisons that Windows command-line tools apply to keywords.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Keywords of the real tools are ASCII and compared without regard to case.
bool iequals(std::string_view a, std::string_view b);
// Windows compares paths without regard to case, also beyond ASCII.
std::string lower_path(std::string_view utf8);
std::string join(const std::vector<std::string>& words, std::string_view separator);

}  // namespace winsim
