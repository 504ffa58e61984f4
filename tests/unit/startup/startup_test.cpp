/*
 * Checks how start-up arguments are parsed into options and quoted back into one parameter string,
 * and how a crash report is worded and stored. Most tests compare returned values only. The last
 * one also touches the disk: it appends two formatted reports and reads the log back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/startup/crash_log.h"
#include "core/startup/startup_options.h"
#include "unit/own_temp_folder.h"

namespace varto::startup {
namespace {

TEST(StartupOptions, RecognisesWholeArgumentsAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool pin, no_elevation, hidden;
    };
    // The last row holds near misses: an added value, a single dash, upper case and a trailing
    // blank each stop a match, so comparison is exact and case-sensitive.
    const Case cases[] = {
        {{}, false, false, false},
        {{"--startup"}, false, false, true},
        {{"x", "--minimized", "y"}, false, false, true},
        {{"--no-elevation", "--prompt-uninstall-pin"}, true, true, false},
        {{"--startup=1", "-startup", "--STARTUP", "--no-elevation "}, false, false, false},
    };
    for (const auto& c : cases) {
        const auto o = parse_options(c.args);
        EXPECT_EQ(o.prompt_uninstall_pin, c.pin);
        EXPECT_EQ(o.no_elevation, c.no_elevation);
        EXPECT_EQ(o.start_hidden(), c.hidden);
    }
}

TEST(StartupOptions, ElevationParametersQuoteEveryArgument) {
    EXPECT_EQ(elevation_parameters({}), "");
    EXPECT_EQ(elevation_parameters({"--startup"}), "\"--startup\"");
    EXPECT_EQ(elevation_parameters({"--startup", "two words", "unknown"}), "\"--startup\" \"two words\" \"unknown\"");
}

TEST(CrashLog, FileReferencesKeepOnlyTheFileName) {
    struct Case { std::string in, out; };
    // Both slash kinds count as separators. In the third row nothing follows the last backslash,
    // so the name becomes empty while its quotes stay.
    const Case cases[] = {
        {R"(File "C:\Users\alice\build\src\main.cpp", line 3, in main)", R"(File "main.cpp", line 3, in main)"},
        {R"(File "/home/bob/work/x.cpp" and File "y.cpp")", R"(File "x.cpp" and File "y.cpp")"},
        {R"(File "C:\dir\")", R"(File "")"},
        {R"(no reference, File without quotes)", R"(no reference, File without quotes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten_file_references(c.in), c.out);
}

TEST(CrashLog, ReportIsAppendedWithCrlfLineEnds) {
    const auto dir = varto::testing::own_temp_folder("varto_crash_test") / "VartoFirewall";
    // Appending would keep an earlier run's text and break the exact comparison below. This also
    // leaves no folder, so the first append has to create it.
    std::filesystem::remove_all(dir.parent_path());
    const std::string report = format_crash_report(
        "std::runtime_error", "boom", {R"(File "C:\Users\alice\src\app\main.cpp", line 10, in wWinMain)"});
    EXPECT_EQ(report, "std::runtime_error: boom\r\n  File \"main.cpp\", line 10, in wWinMain\r\n");
    ASSERT_TRUE(append_crash_report(dir.string(), report));
    ASSERT_TRUE(append_crash_report(dir.string(), format_crash_report("E", "second", {})));
    // Binary mode stops Windows from turning CRLF into a bare line feed on reading.
    std::ifstream in(dir / "crash.log", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), report + "E: second\r\n");
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace varto::startup
