/*
 * Checks the diagnostics output from outside: a test prints lines, then compares the captured
 * standard output with the bytes found in the log file. The fixture gives a test its own folder,
 * and the test points the log into it with set_log_file, a setting that outlasts the fixture
 * object. Rotation is provoked by filling the log to a chosen size and printing one more line.
 */
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

#include "platform/files.h"
#include "unit/own_temp_folder.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

class DiagnosticsLog : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = varto::testing::own_temp_folder(
            "varto_diagnostics_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Has to come before the folder is removed and the next test starts: the setting is not
        // part of the fixture, and the first test expects that nothing is written until a log is
        // named.
        diagnostics::set_log_file("");
        fs::remove_all(dir_);
    }
    std::string log() const { return (dir_ / "varto.log").string(); }
    std::string older() const { return log() + ".1"; }
    static std::string printed(const std::function<void()>& act) {
        ::testing::internal::CaptureStdout();
        act();
        return ::testing::internal::GetCapturedStdout();
    }
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    fs::path dir_;
};

// "YYYY-MM-DD HH:MM:SSZ " before every line in the file.
constexpr std::size_t STAMP_SIZE = 21;

TEST_F(DiagnosticsLog, EveryLineGoesToStandardOutputAndToTheLogWithItsTime) {
    EXPECT_EQ(printed([] { diagnostics::print_line("[WARN] before the log is named"); }),
              "[WARN] before the log is named\n");
    EXPECT_FALSE(fs::exists(log()));

    diagnostics::set_log_file(log());
    EXPECT_EQ(printed([] {
                  diagnostics::print_line("[ERROR] Failed to save configuration: disk full");
                  // However many pieces are streamed, they must come out as one line with one
                  // stamp.
                  diagnostics::line() << "[WARN] Mode init: " << "code " << 5;
              }),
              "[ERROR] Failed to save configuration: disk full\n[WARN] Mode init: code 5\n");
    const std::string text = files::read_all(log()).value_or("");
    // regex_match must cover the whole text, so the line printed before the log was named would
    // fail here if it had been kept. The file ends its lines with \r\n, standard output with \n.
    static const std::regex expected(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[ERROR\] Failed to save configuration: disk full\r\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[WARN\] Mode init: code 5\r\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(DiagnosticsLog, ALogThatCannotBeWrittenStillLeavesTheLineOnStandardOutput) {
    diagnostics::set_log_file((dir_ / "missing" / "varto.log").string());
    EXPECT_EQ(printed([] { diagnostics::print_line("[WARN] x"); }), "[WARN] x\n");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(DiagnosticsLog, RotatesWhenALineWouldPassOneMebibyteKeepingOneOlderCopy) {
    const std::string line = "[WARN] flush dns: timed out";
    // 21 for the stamp, 27 for the text and 2 for \r\n make 50 bytes. The cases therefore start at
    // 1048526 and 1048527 bytes and would end at 1048576, which still fits, and 1048577, which
    // rotates.
    const std::size_t entry = STAMP_SIZE + line.size() + 2;
    struct Case {
        const char* name;
        std::size_t existing;
        bool rotates;
    };
    const Case cases[] = {
        {"line fits exactly", 1048576 - entry, false},
        {"one byte too many", 1048576 - entry + 1, true},
    };
    diagnostics::set_log_file(log());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string existing(c.existing, 'o');
        write(log(), existing);
        write(older(), "the copy before");
        printed([&] { diagnostics::print_line(line); });
        const std::string now = files::read_all(log()).value_or("");
        if (c.rotates) {
            EXPECT_EQ(files::read_all(older()), existing);
            EXPECT_EQ(now.size(), entry);
        } else {
            EXPECT_EQ(files::read_all(older()), "the copy before");
            EXPECT_EQ(now.size(), 1048576u);
        }
        EXPECT_TRUE(now.ends_with(line + "\r\n"));
        // The log and one older copy: rotation replaces the previous copy instead of adding a
        // third file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    }
}

}  // namespace
}  // namespace varto
