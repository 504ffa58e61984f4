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
    EXPECT_EQ(wide, (std::u16string{u'a', 0x00EB, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
    struct Case { std::string in; std::u16string out; };
    const Case cases[] = {
        {"\xff", u"\uFFFD"},
        {"a\xc3", u"a\uFFFD"},            // truncated sequence
        {"\xc0\xaf", u"\uFFFD"},          // overlong slash
        {"\xed\xa0\x80", u"\uFFFD"},      // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.in;
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xef\xbf\xbdx");
}

TEST(WinPath, SplitsAndJoinsLikeWindows) {
    EXPECT_EQ(winpath::file_name("C:\\Tools\\Editor\\Editor.exe"), "Editor.exe");
    EXPECT_EQ(winpath::file_name("C:/mixed\\sep/app.exe"), "app.exe");
    EXPECT_EQ(winpath::stem("C:\\Tools\\Editor\\Editor.exe"), "Editor");
    EXPECT_EQ(winpath::stem("D:\\x\\my.tool.exe"), "my.tool");
    EXPECT_EQ(winpath::stem("noext"), "noext");
    EXPECT_EQ(winpath::parent("C:\\Tools\\Editor\\Editor.exe"), "C:\\Tools\\Editor");
    EXPECT_EQ(winpath::parent("Editor.exe"), "");
    EXPECT_EQ(winpath::join("C:\\Windows\\", "System32"), "C:\\Windows\\System32");
    EXPECT_EQ(winpath::join("C:\\Windows", "\\System32"), "C:\\Windows\\System32");
    EXPECT_EQ(winpath::lower("C:\\Users\\Zo\xc3\x8b\\App.EXE"), "c:\\users\\zo\xc3\x8b\\app.exe");
}

TEST(SystemRules, WindowsAndDataFolderFallbacks) {
    // The Windows folder never comes from an environment variable, only from the system.
    EXPECT_EQ(windows_dir_or_default("D:\\WINNT"), "D:\\WINNT");
    EXPECT_EQ(windows_dir_or_default(""), "C:\\Windows");
    EXPECT_EQ(data_dir_from(std::string("C:\\Users\\u\\AppData\\Local"), "C:\\Users\\u"),
              "C:\\Users\\u\\AppData\\Local\\VartoFirewall");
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
    EXPECT_EQ(build_command_line("C:\\Windows\\System32\\netsh.exe", {"advfirewall", "-f", "C:\\t\\x y.pfw"}),
              "\"C:\\Windows\\System32\\netsh.exe\" advfirewall -f \"C:\\t\\x y.pfw\"");
}

}  // namespace
}  // namespace varto
