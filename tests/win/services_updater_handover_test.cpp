// The installer download and hand-over on the real Windows file system, shell and
// crypto: only an installer signed by the pinned key (a test key made with openssl and
// signed by osslsigncode, tests/scripts/sign_test_installers) is kept and started,
// through the file held since its creation.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/services/updater/release_signer.h"
#include "core/services/updater/updater.h"
#include "platform/files.h"
#include "platform/win32/win32_code_signature.h"
#include "platform/win32/win32_held_download.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

const std::string TEST_PIN = VARTO_TEST_SIGNER_KEY_SHA256;
const std::string HOST = "127.0.0.1:1";
const std::string URL = "https://" + HOST + "/VartoFirewall_Setup.exe";

std::string signed_installer(const std::string& name) {
    return files::read_all(test::helper_path("signed_installers\\" + name)).value_or("");
}

// Serves one fixed body for any address, in small blocks.
class OneFileClient final : public HttpClient {
public:
    explicit OneFileClient(std::string body) : body_(std::move(body)) {}
    HttpOpenResult get(const HttpRequest&) override {
        ++requests;
        return {std::make_unique<Reply>(body_), {}};
    }
    int requests = 0;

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

// A verdict on one file, read through a held download as the updater reads it.
SignatureVerdict judge(const std::string& bytes, const std::string& pin, const std::string& folder) {
    Win32HeldDownloads downloads;
    HeldDownloadResult created = downloads.create(folder + "\\judged.tmp_download");
    EXPECT_TRUE(created.file) << created.error;
    if (!created.file) return {};
    EXPECT_EQ(created.file->write(bytes), std::nullopt);
    EXPECT_EQ(created.file->finish(folder + "\\judged.exe"), std::nullopt);
    Win32CodeSignatureVerifier verifier;
    return verifier.verify(*created.file, pin);
}

TEST(InstallerSignature, OnlyAnEmbeddedSignatureByThePinnedKeyOverTheWholeFileIsValid) {
    test::TempFolder folder;
    const struct {
        const char* file;
        std::string pin;
        bool valid;
        std::string reason;
    } cases[] = {
        {"signed.exe", TEST_PIN, true, ""},
        {"other.exe", TEST_PIN, false, "the installer is signed, but not by our publisher"},
        // The shipped program's pin does not take the test key.
        {"signed.exe", std::string(RELEASE_SIGNER_KEY_SHA256), false, "the installer is signed, but not by our publisher"},
        // A file signed through a catalog carries no signature of its own.
        {"unsigned.exe", TEST_PIN, false, "no embedded signature"},
        {"tampered.exe", TEST_PIN, false, "the file was changed after it was signed"},
        {"appended.exe", TEST_PIN, false, "the certificate table is not at the end of the file"},
        {"forged.exe", TEST_PIN, false, "the signer's signature does not verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = signed_installer(c.file);
        ASSERT_GT(bytes.size(), 1000u);
        const SignatureVerdict verdict = judge(bytes, c.pin, folder.path());
        EXPECT_EQ(verdict.valid, c.valid);
        EXPECT_EQ(verdict.reason, c.reason);
    }
    // Not a program file at all.
    EXPECT_EQ(judge("plain text, no program", TEST_PIN, folder.path()).reason, "not a program file");
}

class UpdaterOnWindows : public ::testing::Test {
protected:
    std::unique_ptr<HeldDownload> download(const std::string& body, const std::string& url = URL) {
        client = std::make_unique<OneFileClient>(body);
        ::testing::internal::CaptureStdout();
        auto held = download_installer({*client, downloads, verifier, TEST_PIN, {HOST}}, url, dest.value_or(""));
        printed = ::testing::internal::GetCapturedStdout();
        return held;
    }
    bool launch(const HeldDownload& installer) {
        ::testing::internal::CaptureStdout();
        const bool ok =
            launch_installer_and_exit({system, processes, [this](int code) { exit_codes.push_back(code); }}, installer);
        printed = ::testing::internal::GetCapturedStdout();
        return ok;
    }
    std::vector<std::string> update_folder() const { return files::list_dir(*folder_path).value_or(std::vector<std::string>{{"?"}}); }
    std::string flag() const { return folder.at("VartoFirewall\\clean_exit.flag"); }

    test::TempFolder folder;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", folder.path()};
    Win32SystemInfo system;
    Win32ProcessRunner processes;
    Win32ProtectedFiles protected_files{folder.at("ProgramDataVarto")};
    Win32HeldDownloads downloads;
    Win32CodeSignatureVerifier verifier;
    std::optional<std::string> dest = installer_destination(protected_files);
    std::optional<std::string> folder_path = protected_files.own_folder("Update").path;
    std::unique_ptr<OneFileClient> client;
    std::vector<int> exit_codes;
    std::string printed;
};

TEST_F(UpdaterOnWindows, ASignedInstallerIsKeptHeldAndStartedFromTheHeldFile) {
    ASSERT_TRUE(dest);
    EXPECT_EQ(*dest, folder.at("ProgramDataVarto\\Update\\VartoFirewall_Setup.exe"));
    const std::string genuine = signed_installer("signed.exe");
    // An earlier download in the way is replaced.
    ASSERT_EQ(files::atomic_replace(*dest, *dest + ".old", "an older installer"), std::nullopt);

    const auto held = download(genuine);

    ASSERT_TRUE(held) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(held->path(), *dest);
    EXPECT_EQ(update_folder(), std::vector<std::string>{"VartoFirewall_Setup.exe"});
    EXPECT_TRUE(files::read_all(*dest) == genuine);
    // While held, no other program can write, replace or delete it.
    RunOptions options;
    options.time_limit = std::chrono::seconds(30);
    EXPECT_EQ(processes.run(test::helper_path("echo_args.exe"), {"write", *dest}, options).exit_code, 3);
    EXPECT_FALSE(::DeleteFileW(win32::wide(*dest).c_str()));
    EXPECT_FALSE(::MoveFileExW(win32::wide(*dest).c_str(), win32::wide(*dest + ".moved").c_str(), 0));

    EXPECT_TRUE(launch(*held));

    EXPECT_TRUE(test::wait_for_file(*dest + ".ran")) << "the installer was not started";
    EXPECT_EQ(printed, "");
    EXPECT_EQ(files::read_all(flag()), "clean_exit");
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

TEST_F(UpdaterOnWindows, ARefusedInstallerIsDeletedAndNeverStarted) {
    ASSERT_TRUE(dest);
    const struct {
        const char* name;
        std::string body;
        std::string url;
        std::string printed;
        bool requested;
    } cases[] = {
        {"signed by another key", signed_installer("other.exe"), URL,
         "[WARN] download_installer: the installer has no valid signature and was deleted (the installer is signed, "
         "but not by our publisher).\n",
         true},
        {"unsigned", signed_installer("unsigned.exe"), URL,
         "[WARN] download_installer: the installer has no valid signature and was deleted (no embedded signature).\n",
         true},
        {"tampered", signed_installer("tampered.exe"), URL,
         "[WARN] download_installer: the installer has no valid signature and was deleted (the file was changed after "
         "it was signed).\n",
         true},
        {"another host", signed_installer("signed.exe"), "https://downloads.example.net/VartoFirewall_Setup.exe",
         "[ERROR] Rejecting download URL outside the update service: "
         "https://downloads.example.net/VartoFirewall_Setup.exe\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto held = download(c.body, c.url);
        EXPECT_FALSE(held);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(client->requests, c.requested ? 1 : 0);
        EXPECT_EQ(update_folder(), std::vector<std::string>{});
    }
    EXPECT_EQ(exit_codes, std::vector<int>{});
    EXPECT_FALSE(test::file_exists(flag()));
}

TEST_F(UpdaterOnWindows, AnInstallerThatCannotStartKeepsTheProgramRunning) {
    ASSERT_TRUE(dest);
    Win32HeldDownloads plain_files;
    HeldDownloadResult created = plain_files.create(*dest + ".tmp_download");
    ASSERT_TRUE(created.file);
    ASSERT_EQ(created.file->write("plain text"), std::nullopt);
    ASSERT_EQ(created.file->finish(*dest), std::nullopt);

    EXPECT_FALSE(launch(*created.file));

    EXPECT_EQ(printed, "[ERROR] Failed to spawn installer: the system could not start " + *dest + "\n");
    EXPECT_EQ(files::read_all(flag()), "clean_exit");
    EXPECT_EQ(exit_codes, std::vector<int>{});
}

}  // namespace
}  // namespace varto
