// Text forms of the configuration: the canonical one-line text that the seal covers,
// the indented file text, and the reader of the file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varto::config_json {

using Json = nlohmann::ordered_json;

// Deeper nesting than this is refused when reading and writing, so that a crafted
// file cannot exhaust the stack of the recursive writers (or of copying the map).
inline constexpr int MAX_DEPTH = 128;

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line; object members sorted by key in code point order; ", " and ": " as
// separators; text escaped as \" \\ \n \r \t \b \f and \u with four lowercase hex
// digits of each UTF-16 unit outside U+0020..U+007E. Whole numbers in plain decimal.
// Text that is not valid UTF-8 is read with U+FFFD for each bad sequence, the same
// way in both writers. A fraction (only a hand-edited file holds one) is written in
// the shortest form that reads back to the same double, e.g. "1.5" or "1e+300".
// Throws JsonError when nesting exceeds MAX_DEPTH.
std::string canonical_text(const Json& value);

// The file layout: two-space indent, CRLF line breaks, members in map order, the same
// escapes as canonical_text, no line break after the last brace.
std::string file_text(const Json& value);

// The whole configuration file: {"payload": <payload>, "signature": "<signature>"} in
// the file layout, written without copying the payload.
std::string sealed_file_text(const Json& payload, std::string_view signature);

// Reads UTF-8 JSON. Throws JsonError with the reader's message on broken text,
// invalid UTF-8 or nesting deeper than MAX_DEPTH.
Json parse(std::string_view text);

}  // namespace varto::config_json
