// The protected folders and held files under Wine: what descriptor they get (read back,
// since Wine does not enforce it) and that sharing keeps other processes from writing.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <filesystem>
#include <functional>

#include "descriptor_facts.h"
#include "platform/files.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_text.h"
#include "platform/winpath.h"
#include "win_test_support.h"

namespace varto {
namespace {

class ProtectedFilesTest : public ::testing::Test {
protected:
    // Another process's attempt to open `path` for writing: true when it could.
    bool other_process_can_write(const std::string& path) {
        RunOptions options;
        options.time_limit = std::chrono::seconds(30);
        const RunResult result = runner.run(test::helper_path("echo_args.exe"), {"write", path}, options);
        EXPECT_TRUE(result.started) << result.error_text;
        return result.exit_code == 0;
    }
public:
    void make_folder_open_to_everyone(const std::string& path) {
        PSECURITY_DESCRIPTOR open = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                           &open, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, open, FALSE};
        ASSERT_TRUE(::CreateDirectoryW(win32::wide(path).c_str(), &attributes));
        ::LocalFree(open);
    }

protected:
    test::TempFolder folder;
    const std::string base = folder.at("VartoFirewall");
    Win32ProtectedFiles protected_files{base};
    Win32ProcessRunner runner;
};

// Wine 8 keeps no descriptor with a file or folder (read back, even through the handle
// that set it, it reports one made from the Unix mode), so what is checked here is the
// descriptor every folder and file is created or taken over with.
TEST(ProtectedFilesDescriptor, GrantsOnlySystemAndAdministratorsAndInheritsNothing) {
    const auto asked = test::descriptor_from_sddl(win32::narrow(Win32ProtectedFiles::SECURITY_DESCRIPTOR));
    EXPECT_EQ(asked, test::only_system_and_administrators());
}

TEST_F(ProtectedFilesTest, FoldersAreMadeBelowTheBaseAndUsedAgainByTheNextRun) {
    const FolderResult scripts = protected_files.own_folder("Scripts");
    ASSERT_TRUE(scripts.path) << scripts.error;
    EXPECT_EQ(*scripts.path, base + "\\Scripts");
    EXPECT_TRUE(test::directory_exists(*scripts.path));

    // Another run (another object, as in another process) finds the same folders.
    Win32ProtectedFiles next_run{base};
    EXPECT_EQ(next_run.own_folder("Scripts").path, base + "\\Scripts");
    EXPECT_EQ(next_run.own_folder("Update").path, base + "\\Update");
}

// A folder someone else made first, or a file in its place, is never used: a fresh
// folder with a random name is made beside it, and used again by the next run.
TEST_F(ProtectedFilesTest, APlaceTakenBySomeoneElseGetsAFreshRandomFolder) {
    struct Case {
        const char* name;
        std::function<void(ProtectedFilesTest&, const std::string&)> take;
    };
    const Case cases[] = {
        {"folder open to everyone",
         [](ProtectedFilesTest& t, const std::string& p) { t.make_folder_open_to_everyone(p); }},
        {"file",
         [](ProtectedFilesTest&, const std::string& p) {
             ASSERT_EQ(files::atomic_replace(p, p + ".tmp", "not a folder"), std::nullopt);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string taken = folder.at(std::string("Taken ") + c.name);
        c.take(*this, taken);
        Win32ProtectedFiles files{taken};
        ::testing::internal::CaptureStdout();
        const FolderResult scripts = files.own_folder("Scripts");
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(scripts.path) << scripts.error;
        const std::string fresh = winpath::parent(*scripts.path);
        EXPECT_EQ(fresh.rfind(taken + ".", 0), 0u) << fresh;
        EXPECT_EQ(fresh.size(), taken.size() + 17);
        EXPECT_EQ(*scripts.path, fresh + "\\Scripts");
        EXPECT_TRUE(test::directory_exists(*scripts.path));
        EXPECT_EQ(printed, "[SECURITY ALERT] " + taken + " was not made by this program; using " + fresh +
                               " in its place\n");
        EXPECT_FALSE(test::directory_exists(taken + "\\Scripts"));

        Win32ProtectedFiles next_run{taken};
        EXPECT_EQ(next_run.own_folder("Scripts").path, *scripts.path);
    }
}

// A file planted in advance must never be taken for ours.
TEST_F(ProtectedFilesTest, CreatingNeverOpensAnExistingFile) {
    const std::string path = folder.at("planted.pfw");
    ASSERT_EQ(files::atomic_replace(path, path + ".tmp", "advfirewall set allprofiles state off\n"), std::nullopt);
    const HoldResult held = protected_files.create_held(path, "advfirewall reset\n");
    EXPECT_FALSE(held.file);
    EXPECT_EQ(held.error.rfind("cannot create " + path + ": ", 0), 0u) << held.error;
    EXPECT_EQ(files::read_all(path), "advfirewall set allprofiles state off\n");
}

struct HoldCase {
    const char* what;
    std::function<HoldResult(ProtectedFiles&, const std::string&)> hold;
};

class HeldFiles : public ProtectedFilesTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HeldFiles, NoOtherProcessCanWriteWhileHeldAndReadersStillCan) {
    const std::string path = folder.at("held.bin");
    {
        const HoldResult held = GetParam().hold(protected_files, path);
        ASSERT_TRUE(held.file) << held.error;
        EXPECT_FALSE(other_process_can_write(path));
        EXPECT_FALSE(::DeleteFileW(win32::wide(path).c_str()));
        EXPECT_EQ(files::read_all(path), "content");
    }
    EXPECT_TRUE(other_process_can_write(path));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HeldFiles,
    ::testing::Values(HoldCase{"created", [](ProtectedFiles& files, const std::string& path) {
                                   return files.create_held(path, "content");
                               }},
                      HoldCase{"existing", [](ProtectedFiles& files, const std::string& path) {
                                   EXPECT_EQ(files::atomic_replace(path, path + ".tmp", "content"), std::nullopt);
                                   return files.hold_existing(path);
                               }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ProtectedFilesTest, AFileSomeoneIsWritingCannotBeHeld) {
    const std::string path = folder.at("busy.exe");
    ASSERT_EQ(files::atomic_replace(path, path + ".tmp", "MZ"), std::nullopt);
    const HANDLE writer = ::CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const HoldResult held = protected_files.hold_existing(path);
    ::CloseHandle(writer);
    EXPECT_FALSE(held.file);
    EXPECT_EQ(held.error.rfind("cannot hold " + path + ": ", 0), 0u) << held.error;
}

}  // namespace
}  // namespace varto
