#include <gtest/gtest.h>
#include <windows.h>

#include "platform/text.h"
#include "platform/win32/win32_system.h"
#include "win_test_support.h"

namespace varto {
namespace {

bool ends_with_icase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && ascii_lower(text.substr(text.size() - tail.size())) == ascii_lower(tail);
}

TEST(SystemInfoTest, System32FolderExists) {
    Win32SystemInfo system;
    const std::string folder = system.system32_dir();
    EXPECT_TRUE(ends_with_icase(folder, "\\System32")) << folder;
    EXPECT_TRUE(test::directory_exists(folder)) << folder;
}

TEST(SystemInfoTest, OwnExePathIsThisTestProgram) {
    Win32SystemInfo system;
    const std::string path = system.own_exe_path();
    EXPECT_TRUE(ends_with_icase(path, "\\win_tests.exe")) << path;
    EXPECT_TRUE(test::file_exists(path)) << path;
}

TEST(SystemInfoTest, TempFolderHasNoTrailingBackslashAndExists) {
    Win32SystemInfo system;
    const std::string folder = system.temp_dir();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(test::directory_exists(folder)) << folder;
}

TEST(SystemInfoTest, WineRunsUsAsAdministrator) { EXPECT_TRUE(Win32SystemInfo().is_user_an_admin()); }

TEST(SystemInfoTest, EnvironmentLookupTellsUnsetFromEmpty) {
    Win32SystemInfo system;
    const std::string long_value = "Größe " + std::string(400, 'x');
    test::ScopedEnv set("VARTO_TEST_VALUE", long_value);
    test::ScopedEnv empty("VARTO_TEST_EMPTY", "");
    test::ScopedEnv unset("VARTO_TEST_UNSET", std::nullopt);
    EXPECT_EQ(system.get_env("VARTO_TEST_VALUE"), long_value);
    EXPECT_EQ(system.get_env("varto_test_value"), long_value);
    EXPECT_EQ(system.get_env("VARTO_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(system.get_env("VARTO_TEST_UNSET"), std::nullopt);
}

struct DataDirCase {
    const char* what;
    std::optional<std::string> local_app_data;
    std::optional<std::string> user_profile;
    std::optional<std::string> home_drive;
    std::optional<std::string> home_path;
    std::string expected;
};

class DataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(DataDir, FollowsLocalAppDataElseTheHomeFolder) {
    const DataDirCase& c = GetParam();
    test::ScopedEnv local("LOCALAPPDATA", c.local_app_data);
    test::ScopedEnv profile("USERPROFILE", c.user_profile);
    test::ScopedEnv drive("HOMEDRIVE", c.home_drive);
    test::ScopedEnv path("HOMEPATH", c.home_path);
    EXPECT_EQ(Win32SystemInfo().data_dir(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, DataDir,
    ::testing::Values(
        DataDirCase{"local_app_data", "D:\\Users\\Zoë\\AppData\\Local", "D:\\Users\\Zoë", "D:", "\\Users\\Zoë",
                    "D:\\Users\\Zoë\\AppData\\Local\\VartoFirewall"},
        DataDirCase{"local_app_data_trailing_backslash", "D:\\Local\\", "D:\\Home", std::nullopt, std::nullopt,
                    "D:\\Local\\VartoFirewall"},
        DataDirCase{"empty_local_app_data", "", "D:\\Home", std::nullopt, std::nullopt, "D:\\Home\\VartoFirewall"},
        DataDirCase{"no_local_app_data", std::nullopt, "D:\\Home", "E:", "\\Other", "D:\\Home\\VartoFirewall"},
        DataDirCase{"home_drive_and_path", std::nullopt, std::nullopt, "E:", "\\Users\\me",
                    "E:\\Users\\me\\VartoFirewall"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SystemInfoTest, RestartElevatedOfAMissingProgramFails) {
    EXPECT_FALSE(Win32SystemInfo().restart_elevated(test::helper_path("no_such_program.exe"), ""));
}

TEST(SystemInfoTest, RestartElevatedStartsTheProgramWithItsParameters) {
    test::TempFolder folder;
    const std::string marker = folder.at("elevated.txt");
    ASSERT_TRUE(Win32SystemInfo().restart_elevated(test::helper_path("echo_args.exe"), "touch \"" + marker + "\""));
    EXPECT_TRUE(test::wait_for_file(marker));
}

}  // namespace
}  // namespace varto
