// The settings removal on the real Windows file system: everything inside goes through
// handles relative to the folder, and the folder cannot be swapped while it is held.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/folder_removal.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

void write(const std::string& path, const std::string& text) {
    ASSERT_EQ(files::atomic_replace(path, path + ".tmp", text), std::nullopt) << path;
}

void make_folder(const std::string& path) { fs::create_directories(fs::path(win32::wide(path))); }

class FolderRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        make_folder(data + "\\logs\\old");
        write(data + "\\config.json", "{}");
        write(data + "\\logs\\old\\varto.log", "lines");
        ASSERT_TRUE(::SetFileAttributesW(win32::wide(data + "\\config.json").c_str(), FILE_ATTRIBUTE_READONLY));
        make_folder(outside);
        write(outside + "\\precious.txt", "not ours");
    }

    test::TempFolder folder;
    std::string data = folder.at("VartoFirewall");
    std::string outside = folder.at("Elsewhere");
};

TEST_F(FolderRemoval, RemovesTheWholeTreeReadOnlyFilesIncluded) {
    EXPECT_EQ(files::remove_folder_tree(data), std::nullopt);

    EXPECT_FALSE(test::directory_exists(data));
    EXPECT_EQ(files::read_all(outside + "\\precious.txt"), "not ours");
    // A folder that is not there is no failure.
    EXPECT_EQ(files::remove_folder_tree(data), std::nullopt);
}

// A program of the user's tries to swap the folder for another (a link to somewhere
// that matters) between the look at it and the deletion: while the removal holds the
// folder it can be neither renamed nor deleted, so the swap fails and only the folder
// that was looked at is deleted.
TEST_F(FolderRemoval, TheFolderCannotBeSwappedWhileItIsRemoved) {
    bool moved = true;
    bool deleted = true;
    const auto swap = [&] {
        moved = ::MoveFileExW(win32::wide(data).c_str(), win32::wide(folder.at("Aside")).c_str(), 0) != FALSE;
        deleted = ::RemoveDirectoryW(win32::wide(data).c_str()) != FALSE;
    };

    EXPECT_EQ(files::remove_folder_tree(data, swap), std::nullopt);

    EXPECT_FALSE(moved);
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(test::directory_exists(data));
    EXPECT_FALSE(test::directory_exists(folder.at("Aside")));
    EXPECT_EQ(files::read_all(outside + "\\precious.txt"), "not ours");
}

}  // namespace
}  // namespace varto
