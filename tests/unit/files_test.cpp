#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("varto_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(FilesTest, ReplacesExistingFileWholeAndLeavesNoTemporary) {
    { std::ofstream(at("t.json"), std::ios::binary) << "old contents that are longer"; }
    EXPECT_EQ(files::atomic_replace(at("t.json"), at("t.tmp"), std::string("new\r\n\0x", 7)), std::nullopt);
    EXPECT_EQ(files::read_all(at("t.json")), std::string("new\r\n\0x", 7));
    EXPECT_FALSE(fs::exists(at("t.tmp")));
}

TEST_F(FilesTest, FailureLeavesTargetUntouched) {
    { std::ofstream(at("t.json"), std::ios::binary) << "keep me"; }
    // The temporary file's folder does not exist, so the write cannot start.
    const auto error = files::atomic_replace(at("t.json"), at("missing/t.tmp"), "lost");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(files::read_all(at("t.json")), "keep me");
}

TEST_F(FilesTest, ReadingAMissingFileGivesNothing) { EXPECT_EQ(files::read_all(at("none")), std::nullopt); }

TEST_F(FilesTest, BoundedReadKeepsNothingOfAFileOverTheLimit) {
    // Sizes around the 64 KiB read block, where an off-by-one would hide.
    const std::size_t limit = 65536 + 3;
    struct Case {
        std::size_t size;
        bool whole;
    };
    for (const Case& c : {Case{0, true}, Case{65536, true}, Case{limit, true}, Case{limit + 1, false},
                          Case{3 * 65536, false}}) {
        const std::string bytes(c.size, 'x');
        { std::ofstream(at("f.bin"), std::ios::binary | std::ios::trunc) << bytes; }
        const files::BoundedRead read = files::read_bounded(at("f.bin"), limit);
        EXPECT_EQ(read.bytes, c.whole ? std::optional<std::string>(bytes) : std::nullopt) << c.size;
        EXPECT_EQ(read.too_large, !c.whole) << c.size;
    }
    const files::BoundedRead missing = files::read_bounded(at("none"), limit);
    EXPECT_FALSE(missing.bytes.has_value());
    EXPECT_FALSE(missing.too_large);
}

}  // namespace
}  // namespace varto
