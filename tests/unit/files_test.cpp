/*
 * Exercises the file helpers on real files in a temporary folder that is made anew for each test.
 * The changing helpers return an optional error text, where no value means success, and the tests
 * read the files back to see what really happened on disk. The bounded reads return the bytes
 * together with flags that tell why there are none. LinkTest builds on the plain fixture with a
 * file outside the working folder, and checks that no operation reaches that file through a link.
 * Where links cannot be made, the checks that need them are skipped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/files.h"
#include "unit/own_temp_folder.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = varto::testing::own_temp_folder(
            std::string("varto_files_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was cut short may have left its folder behind, and its files would
        // spoil the checks for absent ones.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(FilesTest, ReplacesExistingFileWholeAndLeavesNoTemporary) {
    { std::ofstream(at("t.json"), std::ios::binary) << "old contents that are longer"; }
    // The length is given because the text holds a zero byte: without it the string would end
    // after the 5 bytes of new\r\n. All 7 bytes must arrive unchanged, with no line end
    // translation.
    EXPECT_EQ(files::atomic_replace(at("t.json"), at("t.tmp"), std::string("new\r\n\0x", 7)), std::nullopt);
    EXPECT_EQ(files::read_all(at("t.json")), std::string("new\r\n\0x", 7));
    EXPECT_FALSE(fs::exists(at("t.tmp")));
}

TEST_F(FilesTest, FailureLeavesTargetUntouched) {
    { std::ofstream(at("t.json"), std::ios::binary) << "keep me"; }
    // The temporary file's folder does not exist, so the write cannot start.
    const auto error = files::atomic_replace(at("t.json"), at("missing/t.tmp"), "lost");
    ASSERT_TRUE(error.has_value());
    // A failure has to come with a text that can be shown, not just with a value that is set.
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
    // An empty file counts as read whole and gives an empty string, which is not the same as no
    // value. The limit itself, 65539, is still allowed; 65540 is the first size refused, and
    // 196608 passes the limit by whole blocks.
    for (const Case& c : {Case{0, true}, Case{65536, true}, Case{limit, true}, Case{limit + 1, false},
                          Case{3 * 65536, false}}) {
        const std::string bytes(c.size, 'x');
        { std::ofstream(at("f.bin"), std::ios::binary | std::ios::trunc) << bytes; }
        const files::BoundedRead read = files::read_bounded(at("f.bin"), limit);
        EXPECT_EQ(read.bytes, c.whole ? std::optional<std::string>(bytes) : std::nullopt) << c.size;
        EXPECT_EQ(read.too_large, !c.whole) << c.size;
    }
    // A missing file gives no bytes either, but too_large stays false, so a caller can tell the
    // two apart.
    const files::BoundedRead missing = files::read_bounded(at("none"), limit);
    EXPECT_FALSE(missing.bytes.has_value());
    EXPECT_FALSE(missing.too_large);
}

TEST_F(FilesTest, UnlinkedReadIsBoundedAndReadsOnlyPlainFiles) {
    // 65539 is the limit passed below, so the last size is one byte over it.
    for (const std::size_t size : {std::size_t{0}, std::size_t{65539}, std::size_t{65540}}) {
        const std::string bytes(size, 'x');
        { std::ofstream(at("f.bin"), std::ios::binary | std::ios::trunc) << bytes; }
        const files::BoundedRead read = files::read_unlinked(at("f.bin"), 65539);
        EXPECT_EQ(read.bytes, size <= 65539 ? std::optional<std::string>(bytes) : std::nullopt) << size;
        EXPECT_EQ(read.too_large, size > 65539) << size;
        EXPECT_FALSE(read.link);
    }
    fs::create_directories(at("folder"));
    // A missing file, a folder and a file in a missing folder all give no bytes with both flags
    // false: neither size nor a link is the reason.
    for (const char* unreadable : {"none", "folder", "missing/f.bin"}) {
        const files::BoundedRead read = files::read_unlinked(at(unreadable), 65539);
        EXPECT_FALSE(read.bytes.has_value()) << unreadable;
        EXPECT_FALSE(read.too_large || read.link) << unreadable;
    }
}

TEST_F(FilesTest, ReplaceRemovesWhateverHasTheTemporaryNameFirst) {
    { std::ofstream(at("t.tmp"), std::ios::binary) << "a leftover of a crashed save"; }
    EXPECT_EQ(files::atomic_replace(at("t.json"), at("t.tmp"), "new"), std::nullopt);
    // Nothing of the longer leftover may remain behind the new text.
    EXPECT_EQ(files::read_all(at("t.json")), "new");
    EXPECT_FALSE(fs::exists(at("t.tmp")));
}

TEST_F(FilesTest, AppendCreatesThenAddsAtTheEnd) {
    EXPECT_EQ(files::append(at("log"), "one\r\n"), std::nullopt);
    EXPECT_EQ(files::append(at("log"), "two\r\n"), std::nullopt);
    EXPECT_EQ(files::read_all(at("log")), "one\r\ntwo\r\n");
    // The file is created when it is missing, but its folder is not: that is an error.
    EXPECT_TRUE(files::append(at("missing/log"), "x").has_value());
}

TEST_F(FilesTest, RemoveAndRename) {
    { std::ofstream(at("a"), std::ios::binary) << "A"; }
    { std::ofstream(at("b"), std::ios::binary) << "B"; }
    // The target exists already and is replaced by the renamed file.
    EXPECT_EQ(files::rename_file(at("a"), at("b")), std::nullopt);
    EXPECT_EQ(files::read_all(at("b")), "A");
    EXPECT_FALSE(fs::exists(at("a")));
    // The source is gone after the first rename. Unlike removing a missing file, renaming one is
    // an error.
    EXPECT_TRUE(files::rename_file(at("a"), at("c")).has_value());
    EXPECT_EQ(files::remove_file(at("b")), std::nullopt);
    EXPECT_FALSE(fs::exists(at("b")));
    EXPECT_EQ(files::remove_file(at("b")), std::nullopt);  // nothing there: done
}

// ---- links -----------------------------------------------------------------------------
// A program of the user can put a link where the elevated program writes. Some systems
// cannot make links at all (Wine reports success and makes nothing): those tests are
// skipped there.

class LinkTest : public FilesTest {
protected:
    void SetUp() override {
        // Creates dir_, which the folders below need.
        FilesTest::SetUp();
        fs::create_directories(dir_ / "elsewhere");
        { std::ofstream(dir_ / "elsewhere" / "victim", std::ios::binary) << "precious"; }
        fs::create_directories(dir_ / "data");
    }
    // False when this system cannot make the link.
    bool link(const fs::path& at, const fs::path& to) {
        // The target decides which kind of link is made, since Windows tells folder links from
        // file links. It must therefore exist before the link does.
        std::error_code ec;
        if (fs::is_directory(to)) fs::create_directory_symlink(to, at, ec);
        else fs::create_symlink(to, at, ec);
        // The order matters: ec still holds the result of making the link when it is tested, and
        // symlink_status then overwrites it. symlink_status looks at the link itself, not at what
        // it points to.
        return !ec && fs::is_symlink(fs::symlink_status(at, ec));
    }
    std::string elsewhere() const { return (dir_ / "elsewhere").string(); }
    std::string victim() const { return (dir_ / "elsewhere" / "victim").string(); }
    std::string data(const char* name) const { return (dir_ / "data" / name).string(); }
};

TEST_F(LinkTest, EveryChangeRefusesALinkedFolderOrFileAndLeavesTheTargetAlone) {
    struct Operation {
        const char* name;
        std::function<std::optional<std::string>(const std::string& path)> run;
    };
    // Each operation gets only the path. The second name that replace and rename need is derived
    // from it, so with a linked folder that name would lie behind the link as well.
    const Operation operations[] = {
        {"replace", [](const std::string& path) { return files::atomic_replace(path, path + ".tmp", "hijacked"); }},
        {"append", [](const std::string& path) { return files::append(path, "hijacked"); }},
        {"remove", [](const std::string& path) { return files::remove_file(path); }},
        {"rename away", [](const std::string& path) { return files::rename_file(path, path + ".1"); }},
    };
    struct Place {
        const char* name;
        std::function<std::string()> make;  // the path handed to the operation; empty: cannot link here
    };
    // In the first place the file has a plain name but its folder is a link; in the second the
    // folder is real and the file itself is the link.
    const Place places[] = {
        {"folder is a link",
         [&] { return link(dir_ / "linked", elsewhere()) ? (dir_ / "linked" / "victim").string() : std::string(); }},
        {"file is a link", [&] { return link(data("victim"), victim()) ? data("victim") : std::string(); }},
    };
    for (const auto& place : places) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(place.name) + ", " + operation.name);
            // Both links are made afresh for each of the eight combinations, so one operation
            // cannot change the start of the next. Removing a link leaves its target alone.
            fs::remove(dir_ / "linked");
            fs::remove(data("victim"));
            const std::string path = place.make();
            if (path.empty()) GTEST_SKIP() << "this system cannot make links";
            const auto error = operation.run(path);
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find("junction or symbolic link: refused"), std::string::npos) << *error;
            EXPECT_EQ(files::read_all(victim()), "precious");
            // Still only the victim: a .tmp or .1 file made through the linked folder would show
            // up here.
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere()), fs::directory_iterator()), 1);
        }
    }
}

TEST_F(LinkTest, ReplaceNeverWritesThroughALinkAtTheTemporaryName) {
    if (!link(data("t.tmp"), victim())) GTEST_SKIP() << "this system cannot make links";
    // The link at the temporary name is removed, not opened, so the save succeeds and the new text
    // goes into a file of its own.
    EXPECT_EQ(files::atomic_replace(data("t.json"), data("t.tmp"), "ours"), std::nullopt);
    EXPECT_EQ(files::read_all(data("t.json")), "ours");
    EXPECT_EQ(files::read_all(victim()), "precious");
}

TEST_F(LinkTest, UnlinkedReadRefusesALinkedFileOrFolder) {
    if (!link(data("to_file"), victim()) || !link(dir_ / "linked", elsewhere())) GTEST_SKIP() << "no links here";
    for (const std::string& path : {data("to_file"), (dir_ / "linked" / "victim").string()}) {
        const files::BoundedRead read = files::read_unlinked(path, 1024);
        EXPECT_FALSE(read.bytes.has_value()) << path;
        EXPECT_TRUE(read.link) << path;
    }
    // The same file is readable by its real path, so the refusals above come from the links alone.
    EXPECT_EQ(files::read_unlinked(victim(), 1024).bytes, "precious");
}

TEST_F(LinkTest, IsLinkSeesTheLinkNotItsTarget) {
    // These three need no links and come before the skip, so they are checked on every system.
    EXPECT_FALSE(files::is_link(elsewhere()));
    EXPECT_FALSE(files::is_link(victim()));
    EXPECT_FALSE(files::is_link(data("none")));
    if (!link(data("to_file"), victim()) || !link(data("to_folder"), elsewhere())) GTEST_SKIP() << "no links here";
    EXPECT_TRUE(files::is_link(data("to_file")));
    EXPECT_TRUE(files::is_link(data("to_folder")));
}

TEST_F(LinkTest, FolderCopyLeavesLinksOutAndKeepsTheRest) {
    const fs::path from = dir_ / "old";
    fs::create_directories(from / "sub" / "deeper");
    { std::ofstream(from / "top.json", std::ios::binary) << "top"; }
    { std::ofstream(from / "sub" / "deeper" / "leaf.bin", std::ios::binary) << std::string("\0\x01", 2); }
    // The outcome is kept rather than skipping at once, so the plain files are checked even where
    // links cannot be made. The second link is tried only if the first one worked.
    const bool links = link(from / "file_link", victim()) && link(from / "sub" / "folder_link", elsewhere());
    // The parent folder "new" does not exist: the copy has to create the whole path.
    const fs::path to = dir_ / "new" / "VartoFirewall";

    EXPECT_TRUE(files::copy_folder(from.string(), to.string()));
    EXPECT_EQ(files::read_all((to / "top.json").string()), "top");
    EXPECT_EQ(files::read_all((to / "sub" / "deeper" / "leaf.bin").string()), std::string("\0\x01", 2));
    // exists on a plain path follows links and would miss one whose target is gone. symlink_status
    // finds the entry itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "file_link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "sub" / "folder_link")));
    EXPECT_FALSE(fs::exists(to / "victim"));
    if (!links) GTEST_SKIP() << "copied, but this system cannot make the links to leave out";
}

TEST_F(LinkTest, FolderCopyStopsAtItsDepth) {
    const fs::path from = dir_ / "old";
    fs::create_directories(from / "a" / "b");
    { std::ofstream(from / "a" / "one", std::ios::binary) << "1"; }
    { std::ofstream(from / "a" / "b" / "two", std::ios::binary) << "2"; }
    // With a limit of 2 the copy takes the root and a. The third level, b, is not even created,
    // and the result is still true.
    EXPECT_TRUE(files::copy_folder(from.string(), (dir_ / "to").string(), 2));
    EXPECT_TRUE(fs::exists(dir_ / "to" / "a" / "one"));
    EXPECT_FALSE(fs::exists(dir_ / "to" / "a" / "b"));
    // A source that does not exist is a failure, unlike a tree cut off at its depth.
    EXPECT_FALSE(files::copy_folder((dir_ / "none").string(), (dir_ / "to2").string()));
}

}  // namespace
}  // namespace varto
