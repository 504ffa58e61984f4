#include <gtest/gtest.h>

#include <string>

#include "core/config/config_json.h"

namespace varto::config_json {
namespace {

struct CanonicalCase {
    const char* name;
    Json value;
    const char* expected;
};

class CanonicalText : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalText, MatchesTheHandWrittenText) {
    EXPECT_EQ(canonical_text(GetParam().value), GetParam().expected);
}

// The expected texts are written out by hand from the sealing rules.
INSTANTIATE_TEST_SUITE_P(
    Rules, CanonicalText,
    ::testing::Values(
        CanonicalCase{"empty_object", Json::object(), "{}"},
        CanonicalCase{"empty_array", Json::array(), "[]"},
        CanonicalCase{"members_sorted_at_every_depth",
                      Json::parse(R"({"b": 1, "a": [true, false, null], "c": {"z": -5, "y": "x", "m": {}}})"),
                      R"({"a": [true, false, null], "b": 1, "c": {"m": {}, "y": "x", "z": -5}})"},
        CanonicalCase{"objects_inside_arrays", Json::parse(R"([{"b": 1, "a": 2}, [], [[]]])"),
                      R"([{"a": 2, "b": 1}, [], [[]]])"},
        CanonicalCase{"two_character_escapes", Json("\"\\\n\r\t\b\f/"), R"("\"\\\n\r\t\b\f/")"},
        CanonicalCase{"other_controls_and_delete", Json(std::string("\x01\x1f\x7f ~", 5)),
                      R"("\u0001\u001f\u007f ~")"},
        CanonicalCase{"accented_path", Json("C:\\Users\\Jos\xC3\xA9\\\xC3\x86" "ble.exe"),
                      R"("C:\\Users\\Jos\u00e9\\\u00c6ble.exe")"},
        CanonicalCase{"lowercase_hex_digits", Json("\xC2\xAB\xEF\xBF\xBF"), R"("\u00ab\uffff")"},
        CanonicalCase{"above_ffff_as_surrogate_pair", Json("a\xF0\x9F\x98\x80"), R"("a\ud83d\ude00")"},
        CanonicalCase{"escaped_keys", Json::parse("{\"\xC3\xA9\": \"\\n\"}"), R"({"\u00e9": "\n"})"},
        // Code point order, not UTF-16 unit order: U+E000 before U+1F600.
        CanonicalCase{"keys_by_code_point",
                      Json::parse("{\"\xF0\x9F\x98\x80\": 5, \"\xEE\x80\x80\": 4, \"\xC3\xA9\": 3, \"z\": 2, "
                                  "\"Z\": 1, \"\": 0, \"zz\": 6}"),
                      R"({"": 0, "Z": 1, "z": 2, "zz": 6, "\u00e9": 3, "\ue000": 4, "\ud83d\ude00": 5})"},
        CanonicalCase{"whole_numbers", Json::parse("[0, -1, 42, -9223372036854775808, 18446744073709551615]"),
                      "[0, -1, 42, -9223372036854775808, 18446744073709551615]"},
        // What only a hand-edited file holds gets one fixed form.
        CanonicalCase{"fraction", Json::parse("[1.5, -0.25, 2.0]"), "[1.5, -0.25, 2.0]"},
        CanonicalCase{"integer_too_big_for_64_bits", Json::parse("[123456789012345678901234567890]"),
                      "[1.2345678901234568e+29]"},
        CanonicalCase{"invalid_utf8_as_replacement", Json(std::string("a\xFF" "b\xC3")), R"("a\ufffdb\ufffd")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileText, TwoSpaceIndentCrLfMembersInOrderNoFinalLineBreak) {
    const Json payload = Json::parse("{\"z\": {}, \"b\": [1, \"\xC3\xA9\"], \"c\": {\"d\": true, \"a\": null}, \"e\": []}");
    EXPECT_EQ(sealed_file_text(payload, "ab12"),
              "{\r\n"
              "  \"payload\": {\r\n"
              "    \"z\": {},\r\n"
              "    \"b\": [\r\n"
              "      1,\r\n"
              "      \"\\u00e9\"\r\n"
              "    ],\r\n"
              "    \"c\": {\r\n"
              "      \"d\": true,\r\n"
              "      \"a\": null\r\n"
              "    },\r\n"
              "    \"e\": []\r\n"
              "  },\r\n"
              "  \"signature\": \"ab12\"\r\n"
              "}");
}

TEST(FileText, ReadsBackToTheSameMapInTheSameOrder) {
    const Json value = Json::parse(
        "{\"q\": \"\\u0001\\\"\\\\/\xF0\x9F\x98\x80\", \"a\": [{\"y\": -3, \"x\": [[]]}], \"m\": 18446744073709551615}");
    const Json back = parse(file_text(value));
    EXPECT_EQ(back, value);
    EXPECT_EQ(back.begin().key(), "q");
    EXPECT_EQ(canonical_text(back), canonical_text(value));
}

TEST(Parse, RefusesBrokenInput) {
    const std::string cases[] = {"", "{", "{\"a\": 1,}", std::string("{\"a\": \"\xFF\"}"), "nul", "{\"a\": 1} x"};
    for (const auto& text : cases) {
        EXPECT_THROW(parse(text), JsonError) << text;
    }
}

TEST(Parse, NestingLimitHoldsForReadingAndWriting) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parse(nested(MAX_DEPTH)));
    EXPECT_THROW(parse(nested(MAX_DEPTH + 1)), JsonError);
    // Deep enough to overflow the stack of a recursive reader or writer.
    EXPECT_THROW(parse(nested(200000)), JsonError);

    Json deep = Json::array();
    for (int i = 0; i < MAX_DEPTH; ++i) deep = Json::array({deep});
    EXPECT_THROW(canonical_text(deep), JsonError);
    EXPECT_THROW(file_text(deep), JsonError);
}

}  // namespace
}  // namespace varto::config_json
