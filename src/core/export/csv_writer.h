// Tables as CSV files that spreadsheet programs open as they are: fields quoted as
// RFC 4180 says (only where needed), CRLF between records, and a UTF-8 byte order mark
// first, without which such programs take the bytes for the local code page and garble
// every non-ASCII name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varto::csv {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The field as written: in double quotes, with each double quote doubled, when it holds
// a comma, a double quote, a carriage return or a line feed, or begins or ends with a
// blank; as it is otherwise. A field of more than one character that begins with "=",
// "+", "-" or "@" gets an apostrophe in front, so that no spreadsheet runs it as a formula.
std::string field(std::string_view text);

// The header and the rows, each record ended by CRLF, after the byte order mark.
std::string document(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

}  // namespace varto::csv
