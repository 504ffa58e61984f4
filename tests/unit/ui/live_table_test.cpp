/*
 * Checks the functions that turn connection records into text rows for a live table and read
 * values back out of cell text. Records become rows of nine cells, up to a fixed number of rows,
 * and a key made of process id and both socket ends finds a selected connection again after a
 * rebuild. The read-back functions return no value when the text does not fit.
 */
#include "ui/model/live_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varto::ui {
namespace {

// Fixes the fields that the tests do not vary; the three parameters are the ones that form the row
// key.
ConnectionRecord record(std::uint32_t pid, std::string local, std::string remote) {
    ConnectionRecord r;
    r.timestamp = "12:34:56";
    r.pid = pid;
    r.process = "app.exe";
    r.publisher = "Example Soft Ltd";
    r.signature = "[Valid]";
    r.local = std::move(local);
    r.remote = std::move(remote);
    r.protocol = "TCP";
    r.direction = "OUTBOUND";
    r.mode_action = "BLOCKED";
    return r;
}

// Appends whole pieces, so a two-byte letter is not split: 28 times gives 28 letters in 56 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(LiveTable, ColumnsInOrderWithHeadingsAndWidths) {
    std::vector<std::string> headings;
    std::vector<int> widths;
    for (const LiveColumn& column : LIVE_COLUMNS) {
        headings.emplace_back(column.heading);
        widths.push_back(column.width);
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Time", "Program", "Publisher / Signature", "PID", "Direction",
                                                  "Local Port", "Remote Address", "Protocol", "Action"}));
    EXPECT_EQ(widths, (std::vector<int>{65, 120, 140, 50, 75, 95, 140, 65, 85}));
    // The index constants have to follow the order of the array, since row cells are addressed
    // with them too. Moving a column without its constant makes these lines fail.
    EXPECT_EQ(LIVE_COLUMNS[LIVE_COL_PROGRAM].id, "program");
    EXPECT_EQ(LIVE_COLUMNS[LIVE_COL_PID].id, "pid");
    EXPECT_EQ(LIVE_COLUMNS[LIVE_COL_LOCAL].id, "local");
    EXPECT_EQ(LIVE_COLUMNS[LIVE_COL_REMOTE].id, "remote");
}

TEST(LiveTable, PublisherCellIsJoinedTrimmedAndShortened) {
    struct Case {
        std::string publisher, signature, expected;
    };
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26
    // Joining comes before trimming: the padded name loses its outer spaces but keeps three
    // inside, two of its own and the joining one. Letters with a signature make 26 + 1 + 7 = 34
    // characters, so the cut removes the whole signature. A shortened cell is 28 long again, 26
    // letters and two dots.
    const Case cases[] = {
        {"Example Soft Ltd", "[Valid]", "Example Soft Ltd [Valid]"},
        {"", "[Unsigned]", "[Unsigned]"},
        {"Unknown", "", "Unknown"},
        {"", "", ""},
        {"  Padded  ", "[Valid]", "Padded   [Valid]"},
        // 28 characters stay whole; from 29 on, 26 are kept and ".." follows.
        {letters + "ab", "", letters + "ab"},
        {letters + "abc", "", letters + ".."},
        {letters + "abcd", "", letters + ".."},
        {letters, "[Valid]", letters + ".."},  // the signature pushes it past 28
        // Characters, not bytes: 28 two-byte letters fit, 29 are cut between letters.
        {repeat("\u00e9", 28), "", repeat("\u00e9", 28)},
        {repeat("\u00e9", 29), "", repeat("\u00e9", 26) + ".."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publisher + "|" + c.signature);
        EXPECT_EQ(publisher_cell(c.publisher, c.signature), c.expected);
    }
}

TEST(LiveTable, RowFromRecordWithDefaults) {
    EXPECT_EQ(live_row(record(4242, "10.0.0.5:50123", "93.184.216.34:443")),
              (LiveRow{"12:34:56", "app.exe", "Example Soft Ltd [Valid]", "4242", "OUTBOUND", "10.0.0.5:50123",
                       "93.184.216.34:443", "TCP", "BLOCKED"}));
    // A record the verdict never reached shows as allowed.
    ConnectionRecord bare;
    // The space that joins two empty parts is trimmed away, so the publisher cell is empty, while
    // a pid of 0 is written out.
    EXPECT_EQ(live_row(bare), (LiveRow{"", "", "", "0", "", "", "", "", "ALLOWED"}));
}

TEST(LiveTable, OnlyTheFirstEightyRecordsInOrder) {
    // Covers both sides of the limit: 80 records all stay, 81 lose the last one.
    for (std::size_t count : {0u, 1u, 80u, 81u, 120u}) {
        SCOPED_TRACE(count);
        std::vector<ConnectionRecord> records;
        // The pid doubles as the position: of 120 records the rows must run from 100 to 179, so
        // keeping the other end of the list would fail.
        for (std::size_t i = 0; i < count; ++i) records.push_back(record(static_cast<std::uint32_t>(100 + i), "a:1", "-"));
        const std::vector<LiveRow> rows = live_rows(records);
        ASSERT_EQ(rows.size(), std::min<std::size_t>(count, 80));
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][LIVE_COL_PID], std::to_string(100 + i));
    }
}

TEST(LiveTable, SelectionFollowsTheSameConnectionAcrossRebuilds) {
    // Rows 2 and 3 have equal keys, so the search settles for the lower index. Rows 1 and 2 differ
    // in the remote end alone.
    const std::vector<LiveRow> rows = live_rows({record(10, "10.0.0.5:1000", "1.1.1.1:443"),
                                                 record(11, "10.0.0.5:1001", "1.1.1.1:443"),
                                                 record(11, "10.0.0.5:1001", "8.8.8.8:53"),
                                                 record(11, "10.0.0.5:1001", "8.8.8.8:53")});
    struct Case {
        std::string name;
        std::optional<RowKey> selected;
        std::optional<std::size_t> expected;
    };
    // A change in one part of the key is enough to lose the selection; there is no fallback to a
    // near match.
    const Case cases[] = {
        {"nothing selected", std::nullopt, std::nullopt},
        {"moved down", RowKey{"11", "10.0.0.5:1001", "1.1.1.1:443"}, 1},
        {"first of two alike", RowKey{"11", "10.0.0.5:1001", "8.8.8.8:53"}, 2},
        {"other process, same ends", RowKey{"12", "10.0.0.5:1001", "1.1.1.1:443"}, std::nullopt},
        {"other remote end", RowKey{"10", "10.0.0.5:1000", "1.1.1.1:80"}, std::nullopt},
        {"other local end", RowKey{"10", "10.0.0.5:1009", "1.1.1.1:443"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retained_row(c.selected, rows), c.expected);
    }
    EXPECT_EQ(row_key(rows[0]), (RowKey{"10", "10.0.0.5:1000", "1.1.1.1:443"}));
}

TEST(LiveTable, PidCellReadBack) {
    struct Case {
        std::string cell;
        std::optional<std::uint32_t> expected;
    };
    // The whole cell has to be a number, so 12a is refused and not read as 12. 0 is a real result,
    // distinct from no value. 99999999999 exceeds 4294967295, the largest 32-bit value, and gives
    // nothing instead of wrapping.
    const Case cases[] = {{"4242", 4242}, {"0", 0}, {"", std::nullopt}, {"-", std::nullopt},
                          {"12a", std::nullopt}, {" 12", std::nullopt}, {"99999999999", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(pid_from_cell(c.cell), c.expected) << c.cell;
}

TEST(LiveTable, SocketEndsReadBack) {
    struct Case {
        std::string local, remote;
        std::optional<SocketEnds> expected;
    };
    // Both ends need a single colon with a number after it, and one bad end voids the pair. Port 0
    // is accepted, and the * is passed through as text.
    const Case cases[] = {
        {"10.0.0.5:50123", "93.184.216.34:443", SocketEnds{"10.0.0.5", 50123, "93.184.216.34", 443}},
        {"*:0", "1.1.1.1:53", SocketEnds{"*", 0, "1.1.1.1", 53}},
        {"10.0.0.5:50123", "-", std::nullopt},           // no remote port
        {"::1:5000", "::1:6000", std::nullopt},          // IPv6: further colons
        {"fe80::1:5000", "1.1.1.1:443", std::nullopt},
        {"10.0.0.5:", "1.1.1.1:443", std::nullopt},
        {"10.0.0.5:http", "1.1.1.1:443", std::nullopt},
        {"10.0.0.5", "1.1.1.1:443", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local + " " + c.remote);
        EXPECT_EQ(socket_ends(c.local, c.remote), c.expected);
    }
}

}  // namespace
}  // namespace varto::ui
