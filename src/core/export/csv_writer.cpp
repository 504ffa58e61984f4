#include "core/export/csv_writer.h"

namespace varto::csv {
namespace {

void append_record(std::string& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        out += field(cells[i]);
    }
    out += "\r\n";
}

}  // namespace

std::string field(std::string_view raw) {
    // A spreadsheet program runs a cell that begins like a formula; program names and
    // window titles come from any program on the machine, so such a cell is kept as text.
    std::string guarded;
    if (raw.size() > 1 && (raw.front() == '=' || raw.front() == '+' || raw.front() == '-' || raw.front() == '@'))
        guarded = "'";
    guarded += raw;
    const std::string_view text = guarded;
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string document(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::string out(UTF8_BOM);
    append_record(out, header);
    for (const std::vector<std::string>& row : rows) append_record(out, row);
    return out;
}

}  // namespace varto::csv
