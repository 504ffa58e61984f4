// The download's file steps and the hand-over on the real Windows file system and
// shell: replacing rename, clean-up, the flag in LOCALAPPDATA, starting a program.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/services/updater/updater.h"
#include "platform/files.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

// Serves one fixed body for any address, in small blocks.
class OneFileClient final : public HttpClient {
public:
    explicit OneFileClient(std::string body) : body_(std::move(body)) {}
    HttpOpenResult get(const HttpRequest&) override { return {std::make_unique<Reply>(body_), {}}; }

private:
    struct Reply final : HttpResponse {
        explicit Reply(std::string body) : body(std::move(body)) {}
        int status() const override { return 200; }
        std::optional<std::uint64_t> content_length() const override { return body.size(); }
        HttpRead read(char* buffer, std::size_t capacity) override {
            const std::size_t count = std::min({capacity, body.size() - position, std::size_t{1000}});
            std::memcpy(buffer, body.data() + position, count);
            position += count;
            return HttpRead{count, {}};
        }
        std::string body;
        std::size_t position = 0;
    };
    std::string body_;
};

const std::string URL = "https://127.0.0.1:1/VartoFirewall_Setup.exe";

TEST(UpdaterOnWindows, TheDownloadReplacesAnOlderInstaller) {
    test::TempFolder folder;
    const std::string dest = folder.at("VartoFirewall_Update\\VartoFirewall_Setup.exe");
    OneFileClient first("an older installer, longer than the new one");
    ASSERT_TRUE(download_installer(first, [](const std::string&) { return true; }, URL, dest));
    OneFileClient second("new installer");
    std::string seen_by_check;

    ASSERT_TRUE(download_installer(
        second, [&](const std::string& path) { return (seen_by_check = files::read_all(path).value_or("")), true; },
        URL, dest));

    EXPECT_EQ(files::read_all(dest), "new installer");
    EXPECT_EQ(seen_by_check, "new installer");
    EXPECT_EQ(files::list_dir(folder.at("VartoFirewall_Update")), std::vector<std::string>{"VartoFirewall_Setup.exe"});
}

TEST(UpdaterOnWindows, AnInstallerWithoutValidSignatureIsDeleted) {
    test::TempFolder folder;
    const std::string dest = folder.at("VartoFirewall_Update\\VartoFirewall_Setup.exe");
    OneFileClient client(std::string(5000, 'x'));

    ::testing::internal::CaptureStdout();
    const bool ok = download_installer(client, [](const std::string&) { return false; }, URL, dest);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(ok);
    EXPECT_EQ(printed, "[WARN] download_installer: the installer has no valid signature and was deleted.\n");
    EXPECT_EQ(files::list_dir(folder.at("VartoFirewall_Update")), std::vector<std::string>{});
}

class HandOverOnWindows : public ::testing::Test {
protected:
    bool launch(const std::string& installer) {
        ::testing::internal::CaptureStdout();
        const bool ok = launch_installer_and_exit(
            {system, processes, protected_files, signature, [this](int code) { exit_codes.push_back(code); }}, installer);
        printed = ::testing::internal::GetCapturedStdout();
        return ok;
    }
    std::string flag() const { return folder.at("VartoFirewall\\clean_exit.flag"); }

    test::TempFolder folder;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", folder.path()};
    Win32SystemInfo system;
    Win32ProcessRunner processes;
    Win32ProtectedFiles protected_files{folder.at("ProgramDataVarto")};
    SignatureCheck signature = [](const std::string&) { return true; };
    std::vector<int> exit_codes;
    std::string printed;
};

TEST_F(HandOverOnWindows, StartsTheInstallerWritesTheFlagAndRequestsExitZero) {
    // A harmless system program that ends by itself stands in for the installer.
    EXPECT_TRUE(launch(system.system32_dir() + "\\hostname.exe"));

    EXPECT_EQ(files::read_all(flag()), "clean_exit");
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_EQ(printed, "");
}

TEST_F(HandOverOnWindows, AnInstallerThatCannotStartKeepsTheProgramRunning) {
    const std::string not_a_program = folder.at("VartoFirewall_Update\\not_a_program.exe");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(folder.at("VartoFirewall_Update"))));
    ASSERT_EQ(files::atomic_replace(not_a_program, not_a_program + ".tmp", "plain text"), std::nullopt);

    EXPECT_FALSE(launch(not_a_program));

    EXPECT_EQ(printed, "[ERROR] Failed to spawn installer: the system could not start " + not_a_program + "\n");
    EXPECT_EQ(files::read_all(flag()), "clean_exit");
    EXPECT_EQ(exit_codes, std::vector<int>{});
}

// The download lands in the protected update folder; a file put in its place afterwards
// (here a real program that would start) fails the check made right before the start,
// which runs while nobody else can write the file.
TEST_F(HandOverOnWindows, AnInstallerReplacedAfterItsDownloadIsNotStarted) {
    const auto dest = installer_destination(protected_files);
    ASSERT_TRUE(dest);
    EXPECT_EQ(*dest, folder.at("ProgramDataVarto\\Update\\VartoFirewall_Setup.exe"));

    std::vector<bool> writable_during_check;
    signature = [&](const std::string& path) {
        RunOptions options;
        options.time_limit = std::chrono::seconds(30);
        writable_during_check.push_back(
            processes.run(test::helper_path("echo_args.exe"), {"write", path}, options).exit_code == 0);
        return files::read_all(path) == "the genuine installer";
    };
    OneFileClient client("the genuine installer");
    ASSERT_TRUE(download_installer(client, signature, URL, *dest));
    ASSERT_TRUE(::CopyFileW(win32::wide(system.system32_dir() + "\\hostname.exe").c_str(), win32::wide(*dest).c_str(),
                            FALSE));

    EXPECT_FALSE(launch(*dest));

    EXPECT_EQ(printed, "[ERROR] Failed to spawn installer: " + *dest + " no longer has a valid signature\n");
    EXPECT_EQ(exit_codes, std::vector<int>{});
    EXPECT_FALSE(test::file_exists(flag()));
    // The check at the download ran on a file anyone with access could still write; the
    // one before the start did not.
    EXPECT_EQ(writable_during_check, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace varto
