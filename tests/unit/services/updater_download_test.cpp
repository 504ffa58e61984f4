// The installer download against a fake transport and a real folder: what is kept on
// success, and that no failure leaves a file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/files.h"
#include "core/services/updater/updater.h"
#include "fakes/fake_held_download.h"
#include "fakes/fake_http.h"

namespace varto {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpClient;
using testing::FakeHeldDownload;
using testing::FakeHeldDownloads;
using testing::FakeReply;
using testing::FakeSignatureVerifier;

// The host and port here match the one entry in the allowed list that download_with passes, so a
// test using this address gets past the host check and reaches the transport.
const std::string URL = "https://127.0.0.1:1/dl/VartoFirewall_Setup.exe";
const std::string PIN = "4f0e2c7d9a3b5e1f4f0e2c7d9a3b5e1f4f0e2c7d9a3b5e1f4f0e2c7d9a3b5e1f";

// Bytes that differ from block to block, so a lost or repeated block shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 65536 term makes equal positions in neighbouring blocks differ. Since 65536 * 7 is a
    // multiple of 256, byte 0 and byte 65536 would both be 0 without it; with it they are 0 and 1,
    // so swapped blocks show as well.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    return bytes;
}

// Gives each test its own root folder, fakes and expected paths. Tests call download or
// download_with, then look at the returned result, the captured output in printed, the files left
// on disk and what the signature check saw.
class InstallerDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        root = fs::temp_directory_path() / ("varto_updater_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed earlier run may have left a folder under the same name, and its files would
        // show up in files_left.
        fs::remove_all(root);
        // Only the root is made here. The update folder below it is left out, so the download has
        // to create it itself.
        fs::create_directories(root);
        folder = root / "VartoFirewall_Update";
        dest = folder / "VartoFirewall_Setup.exe";
        temp = folder / "VartoFirewall_Setup.tmp_download";
        SetUpVerifier();
    }
    // This runs before the fixture's members are destroyed, so held may still refer to the
    // installer while its folder is deleted. POSIX permits that for an open file.
    void TearDown() override { fs::remove_all(root); }

    // Every file under the root, so that a stray temporary file under any name shows.
    std::vector<std::string> files_left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            // Directories are skipped, so an empty update folder left by a failure does not count
            // as a leftover. Names are relative to the root, which keeps the expected values free
            // of the process id. The iteration order is unspecified, so comparing lists of more
            // than one file would need a sort.
            if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(root).string());
        }
        return names;
    }

    bool download(const std::string& url, const DownloadProgress& progress = {}, const CancelCheck& cancel = {}) {
        return download_with(http, url, progress, cancel);
    }
    // Takes the client as a parameter so that a table-driven test can use a new one per case. The
    // result is stored in the fixture rather than returned, which keeps the installer held while
    // the test inspects it; success is simply a non-null result.
    bool download_with(HttpClient& client, const std::string& url, const DownloadProgress& progress,
                       const CancelCheck& cancel) {
        ::testing::internal::CaptureStdout();
        // The braces supply the transport, the file factory, the signature check, the expected pin
        // and the list of allowed hosts. dest is read at call time, so a test may change it
        // beforehand.
        held = download_installer({client, downloads, verifier, PIN, {"127.0.0.1:1"}}, url, dest.string(), progress,
                                  cancel);
        printed = ::testing::internal::GetCapturedStdout();
        return held != nullptr;
    }

    fs::path root, folder, dest, temp;
    FakeHttpClient http;
    FakeHeldDownloads downloads;
    FakeSignatureVerifier verifier;
    std::unique_ptr<HeldDownload> held;
    std::vector<std::string> checked;  // paths given to the signature check
    std::vector<bool> finished_at_check;
    // Read through the fixture when the check runs, so changing it between downloads changes the
    // next verdict without installing a new answer.
    bool signature_ok = true;
    std::string content_at_check;
    void SetUpVerifier() {
        // Records the state of the file at the moment of the check, because afterwards a rejected
        // installer is gone and could not be examined. The reason "not ours" must reappear in the
        // printed warning.
        verifier.answer = [this](const FakeHeldDownload& file) {
            checked.push_back(file.path());
            finished_at_check.push_back(file.finished());
            content_at_check = file.content();
            return SignatureVerdict{signature_ok, signature_ok ? "" : "not ours"};
        };
    }
    std::string printed;
};

TEST_F(InstallerDownload, StreamsBlocksIntoTheDestinationAndChecksItsSignature) {
    // 150000 bytes are two full blocks of 65536 and a last one of 18928, which covers both full
    // and partial blocks.
    const std::string body = pattern(150000);
    http.reply(URL, FakeReply::json(body));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::vector<bool> temp_present;

    ASSERT_TRUE(download(URL, [&](std::uint64_t done, std::uint64_t total) {
        reports.emplace_back(done, total);
        // Notes for each report that the data is still under the temporary name and nothing is at
        // the destination, so an incomplete file can't be mistaken for the installer.
        temp_present.push_back(fs::exists(temp) && !fs::exists(dest));
    }));

    EXPECT_EQ(files::read_all((dest).string()).value_or(""), body);
    EXPECT_EQ(files_left(), std::vector<std::string>{"VartoFirewall_Update/VartoFirewall_Setup.exe"});
    // The first number is the running total, not the block size: 65536, then 131072, then 150000.
    // The last report reaches the full length before the rename.
    EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {65536, 150000}, {131072, 150000}, {150000, 150000}}));
    EXPECT_EQ(temp_present, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(checked, std::vector<std::string>{dest.string()});
    EXPECT_EQ(content_at_check, body);  // checked after the rename, as it lies at the destination
    EXPECT_EQ(finished_at_check, std::vector<bool>{true});  // through the file held read-only
    EXPECT_EQ(verifier.pins, std::vector<std::string>{PIN});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->path(), dest.string());
    // The fourth read is needed because a full count of bytes alone does not end the loop; the end
    // of the body does.
    EXPECT_EQ(http.read_capacities(), std::vector<std::size_t>(4, 65536));  // three blocks and the end
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(http.requests()[0].user_agent, "VartoFirewall-Updater/2.4.0");
    EXPECT_EQ(http.requests()[0].timeout, std::chrono::seconds(15));
    EXPECT_EQ(printed, "");
}

TEST_F(InstallerDownload, WithoutAnnouncedLengthProgressHasTotalZero) {
    FakeReply reply = FakeReply::json(pattern(70000));
    // With no length announced, 70000 bytes arrive as blocks of 65536 and 4464. That gives two
    // reports with total 0, and the download still has to succeed.
    reply.announce_length = false;
    http.reply(URL, reply);
    std::vector<std::uint64_t> totals;

    ASSERT_TRUE(download(URL, [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); }));

    EXPECT_EQ(totals, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(files::read_all((dest).string()).value_or(""), pattern(70000));
}

TEST_F(InstallerDownload, AcceptsASchemeInCapitalsAndReplacesAnOlderFile) {
    const std::string upper = "HTTPS://127.0.0.1:1/dl/VartoFirewall_Setup.exe";
    http.reply(upper, FakeReply::json("new installer"));
    fs::create_directories(folder);
    // The old content has 39 characters and the new one 13, so writing over it without truncation
    // or replacement would leave a visible tail. The unnamed stream closes at the end of the
    // statement, so the file is complete before the download starts.
    std::ofstream(dest, std::ios::binary) << "an older installer that was much longer";

    ASSERT_TRUE(download(upper));

    EXPECT_EQ(files::read_all((dest).string()).value_or(""), "new installer");
    EXPECT_EQ(files_left(), std::vector<std::string>{"VartoFirewall_Update/VartoFirewall_Setup.exe"});
}

TEST_F(InstallerDownload, EveryFailureLeavesNoFile) {
    const std::string body = pattern(150000);
    // Starts from a reply that would succeed and changes one property, so a case fails for the
    // reason in its name and no other.
    const auto with = [&](auto change) {
        FakeReply reply = FakeReply::json(body);
        change(reply);
        return reply;
    };
    // The first six cases are refused for their address, the next five fail in the transport or
    // are cut short there, and the last two stop on a cancel request and on the signature.
    const struct {
        const char* name;
        // The address is taken literally: a leading space already spoils the scheme. In the user
        // information case the allowed host stands before the @, while the real host follows it,
        // so a mere prefix comparison would accept it.
        std::string url;
        // Without a value no reply is registered for the address, which the fake client turns into
        // a connection failure.
        std::optional<FakeReply> reply;
        bool signature_ok;
        int cancel_after_reports;  // -1: never
        std::string printed;
        bool requested;
    } cases[] = {
        {"plain http", "http://127.0.0.1:1/dl/VartoFirewall_Setup.exe", FakeReply::json(body), true, -1,
         "[ERROR] Rejecting unencrypted download URL.\n", false},
        {"empty address", "", FakeReply::json(body), true, -1, "[ERROR] Rejecting unencrypted download URL.\n", false},
        {"other scheme", "ftp://127.0.0.1/setup.exe", FakeReply::json(body), true, -1,
         "[ERROR] Rejecting unencrypted download URL.\n", false},
        {"https only as a word", " https://127.0.0.1:1/", FakeReply::json(body), true, -1,
         "[ERROR] Rejecting unencrypted download URL.\n", false},
        {"another host", "https://downloads.example.net/VartoFirewall_Setup.exe", FakeReply::json(body), true, -1,
         "[ERROR] Rejecting download URL outside the update service: "
         "https://downloads.example.net/VartoFirewall_Setup.exe\n",
         false},
        {"our host as user information", "https://127.0.0.1:1@downloads.example.net/setup.exe", FakeReply::json(body),
         true, -1,
         "[ERROR] Rejecting download URL outside the update service: "
         "https://127.0.0.1:1@downloads.example.net/setup.exe\n",
         false},
        {"server unreachable", URL, std::nullopt, true, -1,
         "[ERROR] download_installer: WinHttpSendRequest: could not connect to the server (12029)\n", true},
        {"not found", URL, with([](FakeReply& r) { r.status = 404; }), true, -1,
         "[ERROR] download_installer: HTTP status 404\n", true},
        {"server error", URL, with([](FakeReply& r) { r.status = 503; }), true, -1,
         "[ERROR] download_installer: HTTP status 503\n", true},
        {"read times out after a block", URL,
         with([](FakeReply& r) {
             // The first block arrives and is written before the read fails, so there is a partial
             // file to remove.
             r.fail_after = 65536;
             r.read_error = "WinHttpReadData: the operation timed out (12002)";
         }),
         true, -1, "[ERROR] download_installer: WinHttpReadData: the operation timed out (12002)\n", true},
        {"connection ends early", URL, with([](FakeReply& r) { r.length_override = 200000; }), true, -1,
         "[ERROR] download_installer: the connection ended after 150000 of 200000 bytes\n", true},
        {"cancelled after a block", URL, FakeReply::json(body), true, 1, "", true},
        {"signature not valid", URL, FakeReply::json(body), false, -1,
         "[WARN] download_installer: the installer has no valid signature and was deleted (not ours).\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case starts the request count at zero, which the check for 0 or 1
        // requests relies on.
        FakeHttpClient client;
        if (c.reply) client.reply(c.url, *c.reply);
        signature_ok = c.signature_ok;
        int reports = 0;
        bool temp_seen = false;

        const auto progress = [&](std::uint64_t, std::uint64_t) {
            ++reports;
            // Stays true once the temporary file was seen, whatever later reports find.
            temp_seen = temp_seen || fs::exists(temp);
        };
        // With a limit of 1 this is false until the first block has been reported and true from
        // then on. A limit of -1 fails the first comparison, so it stays false.
        const auto cancel = [&] { return c.cancel_after_reports >= 0 && reports >= c.cancel_after_reports; };

        EXPECT_FALSE(download_with(client, c.url, progress, cancel));

        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(files_left(), std::vector<std::string>{});
        EXPECT_EQ(client.requests().size(), c.requested ? 1u : 0u);
        // Cases refused before any data arrives make no report and have no temporary file, so the
        // check applies only where a block was reported.
        if (reports > 0) {
            EXPECT_TRUE(temp_seen);  // there was a file to clean up
        }
        // Removes the update folder, so the next case again starts without one.
        fs::remove_all(folder);
    }
}

TEST_F(InstallerDownload, AFolderThatCannotBeCreatedFailsBeforeAnyRequest) {
    std::ofstream(root / "blocker") << "a file where a folder should be";
    // A path that runs through a regular file cannot become a folder, whatever rights the test
    // has. The system reports this as "Not a directory", which the message must carry.
    dest = root / "blocker" / "sub" / "VartoFirewall_Setup.exe";
    http.reply(URL, FakeReply::json("installer"));

    EXPECT_FALSE(download(URL));

    EXPECT_EQ(printed, "[ERROR] download_installer: cannot create " + (root / "blocker" / "sub").string() +
                           ": Not a directory\n");
    // The folder has to be prepared before the transport is used, so a hopeless download costs no
    // traffic.
    EXPECT_EQ(http.requests().size(), 0u);
    EXPECT_EQ(files_left(), std::vector<std::string>{"blocker"});
}

TEST_F(InstallerDownload, AFailedRenameRemovesTheTemporaryFile) {
    // A folder in the installer's place cannot be replaced by a file.
    fs::create_directories(dest);
    std::ofstream(dest / "keep.txt") << "someone's file";
    http.reply(URL, FakeReply::json("installer"));

    EXPECT_FALSE(download(URL));

    EXPECT_EQ(printed, "[ERROR] download_installer: cannot move the download to " + dest.string() +
                           ": Is a directory\n");
    // The temporary file is gone, while the foreign file inside the blocking folder is untouched:
    // cleaning up must not delete what the download did not create.
    EXPECT_EQ(files_left(), std::vector<std::string>{"VartoFirewall_Update/VartoFirewall_Setup.exe/keep.txt"});
    // The signature is checked at the destination, after the rename, so a failed rename must end
    // the download before the check.
    EXPECT_TRUE(checked.empty());
}

}  // namespace
}  // namespace varto
