#include "core/config/config_json.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/text.h"

namespace varto::config_json {
namespace {

void append_escaped(std::string& out, std::string_view text) {
    // Going through UTF-16 gives both the \u units (surrogate pairs above U+FFFF)
    // and one fixed replacement for invalid UTF-8.
    const std::u16string units = utf8_to_utf16(text);
    out += '"';
    for (const char16_t unit : units) {
        switch (unit) {
            case u'"': out += "\\\""; continue;
            case u'\\': out += "\\\\"; continue;
            case u'\n': out += "\\n"; continue;
            case u'\r': out += "\\r"; continue;
            case u'\t': out += "\\t"; continue;
            case u'\b': out += "\\b"; continue;
            case u'\f': out += "\\f"; continue;
            default: break;
        }
        if (unit >= 0x20 && unit <= 0x7E) {
            out += static_cast<char>(unit);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
            out += buffer;
        }
    }
    out += '"';
}

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        // The library's own form: shortest round trip, ".0" kept on whole values.
        case Json::value_t::number_float: out += value.dump(); return;
        case Json::value_t::string: append_escaped(out, value.get_ref<const std::string&>()); return;
        default: throw JsonError("value of a kind the configuration cannot hold");
    }
}

// Code points of `key` as the escaping above reads them (U+FFFD for bad bytes).
std::u32string code_points(std::string_view key) {
    const std::u16string units = utf8_to_utf16(key);
    std::u32string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const char16_t low = units[i + 1];
            out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else {
            out += u;
        }
    }
    return out;
}

void check_depth(int depth) {
    if (depth > MAX_DEPTH) throw JsonError("configuration nested more than " + std::to_string(MAX_DEPTH) + " levels deep");
}

void write_canonical(std::string& out, const Json& value, int depth) {
    if (value.is_object()) {
        check_depth(depth);
        using Member = std::pair<std::u32string, Json::const_iterator>;
        std::vector<Member> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(code_points(it.key()), it);
        // Stable: two keys that differ only in invalid bytes keep their map order.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto& [sort_key, it] : members) {
            if (!first) out += ", ";
            first = false;
            append_escaped(out, it.key());
            out += ": ";
            write_canonical(out, it.value(), depth + 1);
        }
        out += '}';
    } else if (value.is_array()) {
        check_depth(depth);
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            write_canonical(out, element, depth + 1);
        }
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

void new_line(std::string& out, int indent) {
    out += "\r\n";
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void write_file(std::string& out, const Json& value, int depth) {
    if (value.is_object()) {
        check_depth(depth);
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            new_line(out, depth);
            append_escaped(out, it.key());
            out += ": ";
            write_file(out, it.value(), depth + 1);
        }
        new_line(out, depth - 1);
        out += '}';
    } else if (value.is_array()) {
        check_depth(depth);
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            new_line(out, depth);
            write_file(out, element, depth + 1);
        }
        new_line(out, depth - 1);
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

}  // namespace

std::string canonical_text(const Json& value) {
    std::string out;
    write_canonical(out, value, 1);
    return out;
}

std::string file_text(const Json& value) {
    std::string out;
    write_file(out, value, 1);
    return out;
}

std::string sealed_file_text(const Json& payload, std::string_view signature) {
    std::string out = "{\r\n  \"payload\": ";
    write_file(out, payload, 2);
    out += ",\r\n  \"signature\": ";
    append_escaped(out, signature);
    out += "\r\n}";
    return out;
}

Json parse(std::string_view text) {
    const auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            // The callback's depth counts the containers already open.
            check_depth(depth + 1);
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit_depth);
    } catch (const Json::exception& e) {
        throw JsonError(e.what());
    }
}

}  // namespace varto::config_json
