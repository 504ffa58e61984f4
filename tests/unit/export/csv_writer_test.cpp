/*
 * Pins the exact bytes of the CSV output, for single fields through a table of inputs and results
 * and for whole documents built from a header and rows.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/export/csv_writer.h"

namespace varto::csv {
namespace {

struct FieldCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::string written;
};

class CsvField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvField, QuotesOnlyWhereNeeded) { EXPECT_EQ(field(GetParam().text), GetParam().written); }

// The apostrophe keeps a spreadsheet from computing the text, and quoting is decided separately:
// +1 becomes '+1 without quotes, while the HYPERLINK text is quoted because it contains quote
// marks.
INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvField,
    ::testing::Values(FieldCase{"plain", "chrome.exe", "chrome.exe"}, FieldCase{"empty", "", ""},
                      FieldCase{"comma", "a,b", "\"a,b\""},
                      FieldCase{"quote_doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      FieldCase{"line_feed", "one\ntwo", "\"one\ntwo\""},
                      FieldCase{"carriage_return", "one\r\ntwo", "\"one\r\ntwo\""},
                      FieldCase{"edge_blanks", " padded ", "\" padded \""},
                      FieldCase{"inner_blank", "C:\\Program Files\\a.exe", "C:\\Program Files\\a.exe"},
                      FieldCase{"non_ascii_as_is", "Jos\xC3\xA9 \xE7\xA8\x8B\xE5\xBA\x8F", "Jos\xC3\xA9 \xE7\xA8\x8B\xE5\xBA\x8F"},
                      FieldCase{"formula_kept_as_text", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                      FieldCase{"plus_and_at", "+1", "'+1"}, FieldCase{"at", "@cmd", "'@cmd"},
                      FieldCase{"lone_dash_is_a_placeholder", "-", "-"}, FieldCase{"minus", "-2", "'-2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvDocument, BomThenCrlfRecords) {
    // The comma forces quotes around the path, and an empty last field still leaves its comma
    // before the line end.
    EXPECT_EQ(document({"Name", "Path"}, {{"a", "C:\\a,1.exe"}, {"\xC3\xA9", ""}}),
              "\xEF\xBB\xBF" "Name,Path\r\na,\"C:\\a,1.exe\"\r\n\xC3\xA9,\r\n");
    EXPECT_EQ(document({"Only"}, {}), "\xEF\xBB\xBF" "Only\r\n");
}

}  // namespace
}  // namespace varto::csv
