#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/defense/file_reputation.h"
#include "defense_fakes.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_info.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace varto::testing {
namespace {

constexpr const char* SCANNER = "C:\\Program Files\\Windows Defender\\MpCmdRun.exe";
constexpr const char* ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileReputationTest : public ::testing::Test {
protected:
    FileReputationTest() : engine_(runner_, system_, files_, clock_) {}

    int signature_checks() const { return static_cast<int>(files_.signature_checks.size()); }

    FakeProcessRunner runner_;
    FakeSystemInfo system_;
    FakeFileSource files_;
    FakeClock clock_;
    FileReputationEngine engine_;
};

TEST_F(FileReputationTest, EmptyOrMissingPathGivesTheMissingShapeWithoutAnyCheck) {
    for (const std::string& path : {std::string(), std::string("C:\\Tools\\not-there.exe")}) {
        SCOPED_TRACE(path);
        const FileMetadata record = engine_.get_file_metadata(path);
        EXPECT_EQ(record, FileMetadata{});
        EXPECT_FALSE(record.exists);
        EXPECT_FALSE(record.path.has_value());
        EXPECT_EQ(record.sha256, "");
        EXPECT_EQ(record.publisher, "Unknown");
        EXPECT_FALSE(record.created_time.has_value());
    }
    EXPECT_TRUE(runner_.calls().empty());
    EXPECT_EQ(signature_checks(), 0);
}

TEST_F(FileReputationTest, FullRecordOfASignedFileChecksItInProcess) {
    const std::string path = unique_path("C:\\Tools\\it's $x; y", "tool.exe");
    files_.add(path, "abc", clock_.now(), 3600);
    files_.sign(path, {FileSignature::Status::Valid, "Example Soft Ltd"});

    const FileMetadata record = engine_.get_file_metadata(path);

    EXPECT_TRUE(record.exists);
    EXPECT_EQ(record.path, path);
    EXPECT_EQ(record.sha256, ABC_SHA256);
    EXPECT_EQ(record.publisher, "Example Soft Ltd");
    EXPECT_TRUE(record.signature_valid);
    EXPECT_TRUE(record.is_recent);
    EXPECT_FALSE(record.suspicious_path);
    EXPECT_DOUBLE_EQ(*record.created_time, clock_.now() - 3600);
    EXPECT_DOUBLE_EQ(*record.modified_time, clock_.now() - 3600);

    // No tool is started for it: nothing of the path reaches a command line.
    EXPECT_TRUE(runner_.calls().empty());
    EXPECT_EQ(files_.signature_checks, std::vector<std::string>{path});
}

TEST_F(FileReputationTest, RecencyAndSuspiciousFolders) {
    struct Case {
        std::string folder;
        double age_seconds;
        bool recent;
        bool suspicious;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\Downloads", 3600, true, true},
        {"C:\\Tools", 3600, true, false},
        {"C:\\Tools", 86399, true, false},
        {"C:\\Tools", 86400, false, false},
        {"C:\\Users\\me\\AppData\\Local\\Temp", 90000, false, true},
        {"C:\\TEMP", 10, true, true},
        {"C:\\Users\\Public", 10, true, true},
        {"D:\\$Recycle.Bin\\S-1-5-21", 10, true, true},
        {"C:\\Temporary", 10, true, false},  // only whole folder names count
        {"C:\\MyDownloads", 10, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string path = unique_path(c.folder, "tool.exe");
        files_.add(path, "x", clock_.now(), c.age_seconds);
        const FileMetadata record = engine_.get_file_metadata(path);
        EXPECT_EQ(record.is_recent, c.recent);
        EXPECT_EQ(record.suspicious_path, c.suspicious);
    }
}

TEST_F(FileReputationTest, RecencyUsesTheEarlierOfCreationAndModification) {
    const std::string path = unique_path("C:\\Tools", "old-but-edited.exe");
    const auto now_ns = static_cast<std::int64_t>(clock_.now() * NS_PER_SECOND);
    // Created long ago, changed a minute ago: the earlier time decides, so not recent.
    files_.set(path, {"x", files::FileTimes{now_ns - 10 * 86400 * NS_PER_SECOND, now_ns - 60 * NS_PER_SECOND}, true});
    EXPECT_FALSE(engine_.get_file_metadata(path).is_recent);
}

TEST_F(FileReputationTest, UnchangedFileIsCheckedOnceAndAgainAfterItChanges) {
    const std::string path = unique_path("C:\\Tools", "tool.exe");
    files_.add(path, "abc", clock_.now(), 3600);
    files_.sign(path, {FileSignature::Status::Valid, "First Signer"});
    const FileMetadata first = engine_.get_file_metadata(path);
    EXPECT_EQ(engine_.get_file_metadata(path), first);
    EXPECT_EQ(signature_checks(), 1);

    files_.touch(path, static_cast<std::int64_t>(clock_.now() * NS_PER_SECOND));
    files_.sign(path, {FileSignature::Status::Valid, "Second Signer"});
    EXPECT_EQ(engine_.get_file_metadata(path).publisher, "Second Signer");
    EXPECT_EQ(signature_checks(), 2);
}

// A cached record once said "recent" for as long as the program ran; the flag means
// "less than a day before this check", so a cache hit works it out again.
TEST_F(FileReputationTest, CachedRecordStopsBeingRecentADayLater) {
    const std::string path = unique_path("C:\\Users\\me\\Downloads", "tool.exe");
    files_.add(path, "abc", clock_.now(), 3600);
    EXPECT_TRUE(engine_.get_file_metadata(path).is_recent);
    clock_.time = clock_.time + 86400;
    const FileMetadata later = engine_.get_file_metadata(path);
    EXPECT_FALSE(later.is_recent);
    EXPECT_TRUE(later.suspicious_path);
    EXPECT_EQ(signature_checks(), 1);
}

TEST_F(FileReputationTest, CacheKeepsThe512NewestInsertions) {
    std::vector<std::string> paths;
    for (int i = 0; i < 513; ++i) {
        paths.push_back(unique_path("C:\\Bulk", "f" + std::to_string(i) + ".exe"));
        files_.add(paths.back(), "x", clock_.now(), 100000);
    }
    // Storing an already cached path again must not move it to the back of the order.
    engine_.get_file_metadata(paths[0]);
    files_.touch(paths[0], 1);
    engine_.get_file_metadata(paths[0]);
    for (int i = 1; i < 513; ++i) engine_.get_file_metadata(paths[i]);
    const int before = signature_checks();
    ASSERT_EQ(before, 514);

    engine_.get_file_metadata(paths[1]);  // still cached
    EXPECT_EQ(signature_checks(), before);
    engine_.get_file_metadata(paths[0]);  // pushed out by the 513th
    EXPECT_EQ(signature_checks(), before + 1);
}

TEST_F(FileReputationTest, UnreadableTimesGiveTheErrorShapeAndUnreadableBytesAnEmptyHash) {
    const std::string no_times = unique_path("C:\\Locked", "a.exe");
    files_.set(no_times, {"abc", std::nullopt, true});
    FileMetadata expected;
    expected.exists = true;
    expected.path = no_times;
    expected.publisher = "Error reading metadata";
    EXPECT_EQ(engine_.get_file_metadata(no_times), expected);

    const std::string no_bytes = unique_path("C:\\Locked", "b.exe");
    files_.add(no_bytes, "abc", clock_.now(), 100000);
    files_.set(no_bytes, {"abc", files::FileTimes{1, 1}, false});
    const FileMetadata record = engine_.get_file_metadata(no_bytes);
    EXPECT_TRUE(record.exists);
    EXPECT_EQ(record.sha256, "");
    EXPECT_EQ(record.publisher, "Unsigned / Unknown");
    EXPECT_TRUE(record.created_time.has_value());
}

TEST_F(FileReputationTest, Sha256StreamsInChunksOf64KiB) {
    const std::string path = unique_path("C:\\Big", "big.bin");
    std::string bytes(65536 * 2 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    files_.add(path, bytes, clock_.now(), 10);
    EXPECT_EQ(engine_.get_sha256(path), to_hex(crypto::sha256(bytes)));
    EXPECT_EQ(files_.chunk_sizes, std::vector<std::size_t>{65536});

    EXPECT_EQ(engine_.get_sha256(""), "");
    EXPECT_EQ(engine_.get_sha256("C:\\Big\\missing.bin"), "");
    files_.set(path, {bytes, files::FileTimes{1, 1}, false});
    EXPECT_EQ(engine_.get_sha256(path), "");
}

// What the system's check says, as the publisher and validity the views show.
TEST_F(FileReputationTest, SignatureAnswers) {
    using Status = FileSignature::Status;
    struct Case {
        const char* name;
        FileSignature signature;
        AuthenticodeResult expected;
    };
    const Case cases[] = {
        {"valid", {Status::Valid, "Example Soft Ltd"}, {"Example Soft Ltd", true}},
        {"non-ASCII signer", {Status::Valid, "Müller GmbH"}, {"Müller GmbH", true}},
        {"a comma in the signer's name", {Status::Valid, "Example, Inc."}, {"Example, Inc.", true}},
        {"valid without a readable name", {Status::Valid, ""}, {"Unknown", true}},
        {"not signed", {Status::NotSigned, ""}, {"Unsigned / Unknown", false}},
        {"changed after signing keeps the signer", {Status::Invalid, "Evil Corp"}, {"Evil Corp", false}},
        {"invalid without a signer", {Status::Invalid, ""}, {"Unsigned / Unknown", false}},
        {"check failed", {Status::CheckFailed, ""}, {"Unknown", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_.sign("C:\\x.exe", c.signature);
        EXPECT_EQ(engine_._check_authenticode("C:\\x.exe"), c.expected);
    }
}

TEST_F(FileReputationTest, DefenderScan) {
    const std::string file = unique_path("C:\\Users\\me\\threat-samples", "eicar.com");
    files_.add(file, "x", clock_.now(), 10);
    struct Case {
        const char* name;
        RunResult result;
        DefenderScanResult expected;
    };
    RunResult timed_out;
    timed_out.started = true;
    timed_out.timed_out = true;
    timed_out.error_text = "timed out after 15000 ms";
    RunResult not_started;
    not_started.error_text = "Access is denied.";
    const std::string clean = "Scan starting...\r\nScan finished.\r\nScanning " + file + " found no threats.\r\n";
    const std::string found = "Scanning " + file + " found 1 threats.\r\n\r\nThreat                  : Virus:DOS/Test";
    const std::string failure = "CmdTool: Failed with hr = 0x80508023. Check C:\\Users\\me\\AppData\\Local\\Temp";
    const Case cases[] = {
        // A threat counts only when the exit code and the listing agree.
        {"exit 2 with the threat listed", FakeProcessRunner::exited(2, found), {true, true, 2, found, std::nullopt}},
        {"exit 2 without a listing", FakeProcessRunner::exited(2, "  nothing to see \r\n"),
         {false, false, std::nullopt, std::nullopt, "MpCmdRun.exe gave no clear answer (exit code 2, no threat listed)"}},
        {"threat listed with exit 0", FakeProcessRunner::exited(0, "Threat                  : Virus:DOS/Test"),
         {false, false, std::nullopt, std::nullopt, "MpCmdRun.exe gave no clear answer (exit code 0, a threat listed)"}},
        // The scanner ends with 2 on a failure too: that is no scan, and no threat.
        {"failed scan", FakeProcessRunner::exited(2, failure),
         {false, false, std::nullopt, std::nullopt, "MpCmdRun.exe failed: " + failure}},
        // The scanner's clean answer and the echoed path both hold the word: neither is a finding.
        {"clean scan", FakeProcessRunner::exited(0, clean), {true, false, 0, trim(clean), std::nullopt}},
        {"time limit", timed_out, {false, false, std::nullopt, std::nullopt, "timed out after 15000 ms"}},
        {"not started", not_started, {false, false, std::nullopt, std::nullopt, "Access is denied."}},
    };
    files_.add(SCANNER, "", clock_.now(), 1e6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runner_.on_run([&](const std::string&, const std::vector<std::string>&, const RunOptions&) { return c.result; });
        EXPECT_EQ(engine_.scan_file_with_defender(file), c.expected);
    }
    const auto calls = runner_.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].exe, SCANNER);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-Scan", "-ScanType", "3", "-File", file, "-DisableRemediation"}));
    EXPECT_EQ(calls[0].options.time_limit, std::chrono::milliseconds(15000));
    EXPECT_EQ(calls[0].options.output, OutputMode::Capture);
}

TEST_F(FileReputationTest, DefenderScanOfMissingFileOrScanner) {
    EXPECT_EQ(engine_.scan_file_with_defender(""),
              (DefenderScanResult{false, false, std::nullopt, std::nullopt, "File does not exist"}));
    EXPECT_EQ(engine_.scan_file_with_defender("C:\\nothing.exe"),
              (DefenderScanResult{false, false, std::nullopt, std::nullopt, "File does not exist"}));
    const std::string file = unique_path("C:\\Tools", "a.exe");
    files_.add(file, "x", clock_.now(), 10);
    EXPECT_EQ(engine_.scan_file_with_defender(file),
              (DefenderScanResult{false, false, std::nullopt, std::nullopt, "MpCmdRun.exe not found"}));
    EXPECT_TRUE(runner_.calls().empty());
}

// The scanner's folder is the system's, not what a ProgramFiles variable of the user says.
TEST(FileReputationPaths, ScannerFollowsTheSystemsProgramFilesFolder) {
    FakeProcessRunner runner;
    FakeSystemInfo system;
    FakeFileSource files;
    FakeClock clock;
    system.system32 = "D:\\Win\\System32";
    system.program_files = "D:\\Programs";
    system.env["ProgramFiles"] = "C:\\Users\\alice\\Fake";
    FileReputationEngine engine(runner, system, files, clock);
    EXPECT_EQ(engine.scanner_path(), "D:\\Programs\\Windows Defender\\MpCmdRun.exe");
}

// The cache lock must not be held while a signature check runs: a cached file is
// answered while another thread's check is still busy.
TEST_F(FileReputationTest, CachedAnswerDoesNotWaitForARunningSignatureCheck) {
    const std::string cached = unique_path("C:\\Tools", "cached.exe");
    const std::string fresh = unique_path("C:\\Tools", "fresh.exe");
    files_.add(cached, "a", clock_.now(), 100000);
    files_.add(fresh, "b", clock_.now(), 100000);
    engine_.get_file_metadata(cached);

    std::mutex mutex;
    std::condition_variable changed;
    bool in_check = false;
    bool release = false;
    files_.on_signature_check([&](const std::string&) {
        std::unique_lock lock(mutex);
        in_check = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    });
    auto slow = std::async(std::launch::async, [&] { return engine_.get_file_metadata(fresh); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return in_check; }));
    }
    auto quick = std::async(std::launch::async, [&] { return engine_.get_file_metadata(cached); });
    const bool answered = quick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(answered);
    EXPECT_EQ(slow.get().publisher, "Unsigned / Unknown");
}

}  // namespace
}  // namespace varto::testing
