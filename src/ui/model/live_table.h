// What the live connection table shows: its columns, one row per connection record
// of a poll (at most 80), which row stays selected when the table is rebuilt, and how
// the buttons read a row's cells back (process id, socket ends).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/monitor/connection_record.h"

namespace varto::ui {

enum class CellAlign { Left, Center };

struct LiveColumn {
    std::string_view id;
    std::string_view heading;
    int width;  // pixels at 96 DPI
    CellAlign align;
};

inline constexpr std::size_t LIVE_COLUMN_COUNT = 9;
inline constexpr std::array<LiveColumn, LIVE_COLUMN_COUNT> LIVE_COLUMNS = {{
    {"time", "Time", 65, CellAlign::Center},
    {"program", "Program", 120, CellAlign::Left},
    {"publisher", "Publisher / Signature", 140, CellAlign::Left},
    {"pid", "PID", 50, CellAlign::Center},
    {"direction", "Direction", 75, CellAlign::Center},
    {"local", "Local Port", 95, CellAlign::Left},
    {"remote", "Remote Address", 140, CellAlign::Left},
    {"proto", "Protocol", 65, CellAlign::Center},
    {"action", "Action", 85, CellAlign::Center},
}};
// Cells the buttons read, by column index.
inline constexpr std::size_t LIVE_COL_PROGRAM = 1;
inline constexpr std::size_t LIVE_COL_PID = 3;
inline constexpr std::size_t LIVE_COL_LOCAL = 5;
inline constexpr std::size_t LIVE_COL_REMOTE = 6;

// A busy machine has hundreds of sockets; the window thread draws no more than this.
inline constexpr std::size_t LIVE_TABLE_MAX_ROWS = 80;
inline constexpr int LIVE_TABLE_VISIBLE_ROWS = 16;
inline constexpr std::size_t PUBLISHER_CELL_MAX = 28;
inline constexpr std::size_t PUBLISHER_CELL_KEEP = 26;

using LiveRow = std::array<std::string, LIVE_COLUMN_COUNT>;

// Publisher and signature joined by a blank and trimmed; longer than 28 characters
// (not bytes: signer names need not be ASCII) it keeps 26 and gets "..".
std::string publisher_cell(std::string_view publisher, std::string_view signature);
// One row; a record without a verdict shows "ALLOWED".
LiveRow live_row(const ConnectionRecord& record);
// The first 80 records' rows, in the order received.
std::vector<LiveRow> live_rows(const std::vector<ConnectionRecord>& records);
// The rows as a CSV file with the columns' headings.
std::string live_csv(const std::vector<LiveRow>& rows);

// What identifies a listed connection across rebuilds of the table: its process id
// and both socket ends, as shown.
struct RowKey {
    std::string pid;
    std::string local;
    std::string remote;
    bool operator==(const RowKey&) const = default;
};
RowKey row_key(const LiveRow& row);
// The row to select after a rebuild: the first one of the same connection, if listed.
std::optional<std::size_t> retained_row(const std::optional<RowKey>& selected, const std::vector<LiveRow>& rows);

// The PID cell as a process id; none when it is not a plain decimal number.
std::optional<std::uint32_t> pid_from_cell(std::string_view cell);

struct SocketEnds {
    std::string local_ip;
    int local_port = 0;
    std::string remote_ip;
    int remote_port = 0;
    bool operator==(const SocketEnds&) const = default;
};
// The Local Port and Remote Address cells split at their one colon; none when a cell
// has no port ("-"), more than one colon (an IPv6 address) or a port that is not a
// number.
std::optional<SocketEnds> socket_ends(std::string_view local_cell, std::string_view remote_cell);

}  // namespace varto::ui
