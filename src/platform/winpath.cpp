#include "platform/winpath.h"

#include "platform/text.h"

namespace varto::winpath {
namespace {

std::size_t last_separator(std::string_view path) { return path.find_last_of("\\/"); }

}  // namespace

std::string file_name(std::string_view path) {
    const auto sep = last_separator(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string stem(std::string_view path) {
    const std::string name = file_name(path);
    const auto dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

std::string parent(std::string_view path) {
    const auto sep = last_separator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep));
}

std::string join(std::string_view base, std::string_view name) {
    if (base.empty()) return std::string(name);
    std::string out(base);
    while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    std::size_t skip = 0;
    while (skip < name.size() && (name[skip] == '\\' || name[skip] == '/')) ++skip;
    out += '\\';
    out += name.substr(skip);
    return out;
}

std::string lower(std::string_view path) { return unicode_lower(path); }

}  // namespace varto::winpath
