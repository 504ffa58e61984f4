/*
 * Compares text conversion, Windows path handling, lower-casing, folder fallbacks and command-line
 * quoting with literal expected values. The tests share no fixture, and the larger ones walk a
 * table and print the failing case. Text beyond ASCII is mostly spelled as UTF-8 bytes in hex
 * escapes, so the expected bytes can be read directly from the table.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

TEST(Utf, RoundTripsAllPlanes) {
    const std::string text = "a\xc3\xab\xe2\x82\xac\xf0\x9f\x98\x80";  // a, e-diaeresis, euro, emoji
    const std::u16string wide = utf8_to_utf16(text);
    // The emoji is U+1F600, beyond 16 bits, so it takes a surrogate pair: 0x1F600 - 0x10000 =
    // 0xF600, whose upper ten bits give 0xD83D and whose lower ten bits give 0xDE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0x00EB, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
    struct Case { std::string in; std::u16string out; };
    // A malformed sequence yields one replacement character, not one per byte: the two bytes of
    // the overlong slash and the three of the surrogate each become a single U+FFFD.
    const Case cases[] = {
        {"\xff", u"\uFFFD"},
        {"a\xc3", u"a\uFFFD"},            // truncated sequence
        {"\xc0\xaf", u"\uFFFD"},          // overlong slash
        {"\xed\xa0\x80", u"\uFFFD"},      // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.in;
    // In the other direction a high surrogate without its partner is replaced alone; the x after
    // it must survive.
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xef\xbf\xbdx");
}

TEST(WinPath, SplitsAndJoinsLikeWindows) {
    EXPECT_EQ(winpath::file_name("C:\\Tools\\Editor\\Editor.exe"), "Editor.exe");
    EXPECT_EQ(winpath::file_name("C:/mixed\\sep/app.exe"), "app.exe");
    // The stem ends at the last dot, so my.tool.exe keeps its inner dot, and a name without a dot
    // is returned whole.
    EXPECT_EQ(winpath::stem("C:\\Tools\\Editor\\Editor.exe"), "Editor");
    EXPECT_EQ(winpath::stem("D:\\x\\my.tool.exe"), "my.tool");
    EXPECT_EQ(winpath::stem("noext"), "noext");
    EXPECT_EQ(winpath::parent("C:\\Tools\\Editor\\Editor.exe"), "C:\\Tools\\Editor");
    EXPECT_EQ(winpath::parent("Editor.exe"), "");
    // A separator on either side of the joint must not be doubled in the result.
    EXPECT_EQ(winpath::join("C:\\Windows\\", "System32"), "C:\\Windows\\System32");
    EXPECT_EQ(winpath::join("C:\\Windows", "\\System32"), "C:\\Windows\\System32");
    EXPECT_EQ(winpath::lower("C:\\Users\\Zo\xc3\x8b\\App.EXE"), "c:\\users\\zo\xc3\xab\\app.exe");
}

// Built the same in the native and the Windows test programs: both must agree, and
// neither may depend on a locale.
TEST(UnicodeLower, SimpleMappingOfEveryScriptWithCaseAndNothingElse) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Lower-casing can change the byte length: U+023A grows from two bytes to three, the Kelvin
    // sign shrinks from three to one. A result therefore can't be written over its input byte for
    // byte. In the row with stray bytes the literal is split after \xff because a hex escape takes
    // in every hex digit that follows, and the B would become part of it.
    const Case cases[] = {
        {"ASCII", "C:\\Program Files\\App.EXE", "c:\\program files\\app.exe"},
        {"Latin-1: \u00d6 \u00cb \u00c0 \u00de", "\xc3\x96\xc3\x8b\xc3\x80\xc3\x9e", "\xc3\xb6\xc3\xab\xc3\xa0\xc3\xbe"},
        {"already lower stays", "\xc3\xb6\xc3\x9f\xc3\xbf", "\xc3\xb6\xc3\x9f\xc3\xbf"},
        {"multiplication sign has no case", "\xc3\x97", "\xc3\x97"},
        {"Latin Extended-A pairs: \u0106 \u0178 \u0130", "\xc4\x86\xc5\xb8\xc4\xb0", "\xc4\x87\xc3\xbfi"},
        {"Greek: \u03a3 \u0391 \u03a9", "\xce\xa3\xce\x91\xce\xa9", "\xcf\x83\xce\xb1\xcf\x89"},
        {"final sigma is left alone", "\xcf\x82", "\xcf\x82"},
        {"Cyrillic: \u0416 \u0401 \u042f", "\xd0\x96\xd0\x81\xd0\xaf", "\xd0\xb6\xd1\x91\xd1\x8f"},
        {"Armenian \u0531, Georgian \u10a0", "\xd4\xb1\xe1\x82\xa0", "\xd5\xa1\xe2\xb4\x80"},
        {"longer in UTF-8: \u023a", "\xc8\xba", "\xe2\xb1\xa5"},
        {"shorter in UTF-8: Kelvin sign", "\xe2\x84\xaa", "k"},
        {"fullwidth \uff21", "\xef\xbc\xa1", "\xef\xbd\x81"},
        {"outside the BMP: Deseret \U00010400", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},
        {"CJK and emoji have no case", "\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"bytes that are not UTF-8 are kept", "A\xff" "B\xc3" "Z\xc0\xaf", "a\xff" "b\xc3" "z\xc0\xaf"},
        {"a real replacement character stays", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.what;
}

TEST(UnicodeLower, CodePointsAtTheEdgesOfTheTable) {
    // Pairs sit at or beside the borders of ranges: @ and [ enclose A to Z, 0x00D7 is a gap inside
    // the capitals 0x00C0 to 0x00DE, and 0x1E921 is the last capital before the small letters
    // start at 0x1E922. The distance is not constant either: 0x0100 goes up by 1, 0x00C0 by 0x20,
    // while 0x0178 goes down to 0x00FF.
    const std::pair<char32_t, char32_t> cases[] = {
        {U'@', U'@'},         {U'[', U'['},         {0x00BF, 0x00BF},     {0x00C0, 0x00E0},
        {0x00D7, 0x00D7},     {0x00DE, 0x00FE},     {0x0100, 0x0101},     {0x0101, 0x0101},
        {0x012E, 0x012F},     {0x0130, 0x0069},     {0x0131, 0x0131},     {0x0178, 0x00FF},
        {0x1E9E, 0x00DF},     {0x2126, 0x03C9},     {0x24B6, 0x24D0},     {0xFF3A, 0xFF5A},
        {0x1E921, 0x1E943},   {0x1E922, 0x1E922},   {0x10FFFF, 0x10FFFF},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(simple_lower(in), out) << std::hex << static_cast<unsigned>(in);
}

TEST(SystemRules, WindowsAndDataFolderFallbacks) {
    // The Windows folder never comes from an environment variable, only from the system.
    EXPECT_EQ(windows_dir_or_default("D:\\WINNT"), "D:\\WINNT");
    EXPECT_EQ(windows_dir_or_default(""), "C:\\Windows");
    EXPECT_EQ(data_dir_from(std::string("C:\\Users\\u\\AppData\\Local"), "C:\\Users\\u"),
              "C:\\Users\\u\\AppData\\Local\\VartoFirewall");
    // Without a value the second folder itself becomes the base; no AppData\Local is put in
    // between.
    EXPECT_EQ(data_dir_from(std::nullopt, "C:\\Users\\u"), "C:\\Users\\u\\VartoFirewall");
    EXPECT_EQ(data_dir_from(std::string(""), "C:\\Users\\u"), "C:\\Users\\u\\VartoFirewall");
}

TEST(CommandLine, QuotesWhatWindowsWouldSplit) {
    struct Case { std::string arg; std::string quoted; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"name=\"PelmorFirewall_Killswitch_Out\"", "\"name=\\\"PelmorFirewall_Killswitch_Out\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
    // The program path is quoted even without a space, while arguments are quoted on need.
    EXPECT_EQ(build_command_line("C:\\Windows\\System32\\netsh.exe", {"advfirewall", "-f", "C:\\t\\x y.pfw"}),
              "\"C:\\Windows\\System32\\netsh.exe\" advfirewall -f \"C:\\t\\x y.pfw\"");
}

}  // namespace
}  // namespace varto
