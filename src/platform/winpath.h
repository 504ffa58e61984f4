// Windows path text helpers. Program paths are plain text (backslash separated)
// on every platform, so the native build gives the same answers as Windows.
#pragma once

#include <string>
#include <string_view>

namespace varto::winpath {

// Both separators count; "C:\a\b.exe" -> "b.exe".
std::string file_name(std::string_view path);
// File name without its last extension: "my.tool.exe" -> "my.tool".
std::string stem(std::string_view path);
// Everything before the last separator, without it: "C:\a\b.exe" -> "C:\a".
std::string parent(std::string_view path);
// Joins with exactly one backslash between the parts.
std::string join(std::string_view base, std::string_view name);
// Lower-cases the way the firewall compares program paths (see unicode_lower).
std::string lower(std::string_view path);

}  // namespace varto::winpath
