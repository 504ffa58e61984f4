#include "ui/model/live_table.h"

#include "core/export/csv_writer.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"
#include "ui/model/text_cut.h"

namespace varto::ui {
namespace {

std::optional<int> port_number(std::string_view text) {
    int value = 0;
    if (text.empty() || text.size() > 5) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct AddressPort {
    std::string address;
    int port;
};

std::optional<AddressPort> split_end(std::string_view cell) {
    const std::size_t colon = cell.find(':');
    if (colon == std::string_view::npos || cell.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const auto port = port_number(cell.substr(colon + 1));
    if (!port) return std::nullopt;
    return AddressPort{std::string(cell.substr(0, colon)), *port};
}

}  // namespace

std::string publisher_cell(std::string_view publisher, std::string_view signature) {
    std::string joined = trim(std::string(publisher) + " " + std::string(signature));
    if (utf8_length(joined) <= PUBLISHER_CELL_MAX) return joined;
    return std::string(utf8_prefix(joined, PUBLISHER_CELL_KEEP)) + "..";
}

LiveRow live_row(const ConnectionRecord& record) {
    return {record.timestamp,
            record.process,
            publisher_cell(record.publisher, record.signature),
            std::to_string(record.pid),
            record.direction,
            record.local,
            record.remote,
            record.protocol,
            record.mode_action.empty() ? std::string(VERDICT_ALLOWED_TEXT) : record.mode_action};
}

std::vector<LiveRow> live_rows(const std::vector<ConnectionRecord>& records) {
    const std::size_t shown = std::min(records.size(), LIVE_TABLE_MAX_ROWS);
    std::vector<LiveRow> rows;
    rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) rows.push_back(live_row(records[i]));
    return rows;
}

RowKey row_key(const LiveRow& row) { return {row[LIVE_COL_PID], row[LIVE_COL_LOCAL], row[LIVE_COL_REMOTE]}; }

std::optional<std::size_t> retained_row(const std::optional<RowKey>& selected, const std::vector<LiveRow>& rows) {
    if (!selected) return std::nullopt;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (row_key(rows[i]) == *selected) return i;
    return std::nullopt;
}

std::optional<std::uint32_t> pid_from_cell(std::string_view cell) {
    std::uint32_t value = 0;
    if (cell.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
    return value;
}

std::optional<SocketEnds> socket_ends(std::string_view local_cell, std::string_view remote_cell) {
    const auto local = split_end(local_cell);
    const auto remote = split_end(remote_cell);
    if (!local || !remote) return std::nullopt;
    return SocketEnds{local->address, local->port, remote->address, remote->port};
}

std::string live_csv(const std::vector<LiveRow>& rows) {
    std::vector<std::string> header;
    for (const LiveColumn& column : LIVE_COLUMNS) header.emplace_back(column.heading);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const LiveRow& row : rows) cells.emplace_back(row.begin(), row.end());
    return csv::document(header, cells);
}

}  // namespace varto::ui
