// The settings removal against links put in or for the folder: only what is really
// inside the folder goes, and a folder swapped for a link mid-way deletes nothing
// outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/files.h"
#include "platform/folder_removal.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

class FolderRemovalLinks : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(fs::temp_directory_path()) /
               ("varto_removal_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        data = root / "VartoFirewall";
        outside = root / "Elsewhere";
        fs::create_directories(data / "logs");
        std::ofstream(data / "config.json") << "{}";
        std::ofstream(data / "logs" / "varto.log") << "lines";
        fs::create_directories(outside / "inner");
        std::ofstream(outside / "precious.txt") << "not ours";
        std::ofstream(outside / "inner" / "deep.txt") << "not ours either";
    }
    void TearDown() override { fs::remove_all(root); }

    bool outside_intact() const {
        return files::read_all((outside / "precious.txt").string()) == "not ours" &&
               files::read_all((outside / "inner" / "deep.txt").string()) == "not ours either";
    }

    fs::path root, data, outside;
};

TEST_F(FolderRemovalLinks, LinksInsideAreRemovedThemselvesNeverFollowed) {
    fs::create_directory_symlink(outside, data / "to_folder");
    fs::create_symlink(outside / "precious.txt", data / "to_file");
    fs::create_directory_symlink(outside / "inner", data / "logs" / "deeper_link");

    EXPECT_EQ(files::remove_folder_tree(data.string()), std::nullopt);

    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_TRUE(outside_intact());
}

TEST_F(FolderRemovalLinks, AFolderThatIsALinkOrIsReachedThroughOneDeletesNothing) {
    fs::remove_all(data);
    fs::create_directory_symlink(outside, data);
    fs::create_directory_symlink(root, root / "parent_link");
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {data, data.string() + " is a link"},
        {root / "parent_link" / "Elsewhere", (root / "parent_link" / "Elsewhere").string() + " is reached through a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(files::remove_folder_tree(c.path.string()), c.error);
        EXPECT_TRUE(outside_intact());
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data)));
    }
}

// Swapped between the look at the folder and the deletion: the removal goes on in the
// folder it opened (now moved aside) and never through the link now in its place.
TEST_F(FolderRemovalLinks, AFolderSwappedForALinkMidWayDeletesNothingOutside) {
    const auto swap = [&] {
        fs::rename(data, root / "Aside");
        fs::create_directory_symlink(outside, data);
    };

    EXPECT_EQ(files::remove_folder_tree(data.string(), swap), data.string() + " was replaced while it was being removed");

    EXPECT_TRUE(outside_intact());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data)));
    EXPECT_TRUE(fs::is_empty(root / "Aside"));
}

TEST_F(FolderRemovalLinks, AMissingFolderIsNoFailure) {
    EXPECT_EQ(files::remove_folder_tree((root / "never_made").string()), std::nullopt);
}

}  // namespace
}  // namespace varto
