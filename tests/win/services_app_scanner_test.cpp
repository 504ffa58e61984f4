// The installed-program scanner against real Uninstall keys in the Wine registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/services/app_scanner/app_scanner.h"
#include "platform/files.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_registry_value_kinds.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

const std::wstring UNINSTALL = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct SeededKey {
    HKEY root;
    REGSAM view;
    std::wstring path;
};

// Seeds Uninstall entries the way installers write them and removes them afterwards.
class UninstallKeysTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& key : seeded) ::RegDeleteKeyExW(key.root, key.path.c_str(), key.view, 0);
    }

    // A subkey of the Uninstall key of `root` in `view`; values are REG_SZ unless named in `dwords`.
    void seed(HKEY root, REGSAM view, const std::string& subkey, const std::vector<std::pair<std::string, std::string>>& texts,
              const std::vector<std::pair<std::string, DWORD>>& dwords = {}) {
        const std::wstring path = UNINSTALL + L"\\" + win32::wide(subkey);
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        seeded.push_back({root, view, path});
        for (const auto& [name, text] : texts) {
            const std::wstring data = win32::wide(text);
            EXPECT_EQ(::RegSetValueExW(key, win32::wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }
        for (const auto& [name, number] : dwords) {
            EXPECT_EQ(::RegSetValueExW(key, win32::wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                       sizeof(number)),
                      ERROR_SUCCESS);
        }
        ::RegCloseKey(key);
    }

    void make_file(const std::string& path) {
        std::ofstream(std::filesystem::path(win32::wide(path)), std::ios::binary) << "MZ";
        ASSERT_TRUE(test::file_exists(path));
    }

    // Only this test's entries: the prefix may hold programs of its own.
    std::vector<AppRecord> scan_own() {
        std::vector<AppRecord> own;
        for (auto& record : scanner.get_installed_applications()) {
            if (record.name.rfind(tag, 0) == 0) own.push_back(std::move(record));
        }
        return own;
    }

    const std::string tag = test::unique_name("VartoScan");
    std::vector<SeededKey> seeded;
    test::TempFolder folder;
    Win32Registry registry;
    files::NativeFileSystem native;
    Win32RegistryValueKinds kinds;
    AppScanner scanner{registry, native, kinds};
};

TEST_F(UninstallKeysTest, EntriesOfBothViewsAndTheUserGiveTheExpectedRecords) {
    const std::string editor_dir = folder.at("V\xC3\xA4ter Editor");
    const std::string old_dir = folder.at("old");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(editor_dir)));
    std::filesystem::create_directories(std::filesystem::path(win32::wide(old_dir)));
    make_file(editor_dir + "\\unins000.exe");
    make_file(editor_dir + "\\editor.exe");
    make_file(old_dir + "\\old.exe");

    // 64-bit programs, with an icon file that is no executable: the folder is searched.
    seed(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, tag + "-editor",
         {{"DisplayName", tag + " Editor "}, {"Publisher", "Maker Ltd"}, {"InstallLocation", "\"" + editor_dir + "\\\""},
          {"DisplayIcon", editor_dir + "\\editor.ico"}});
    seed(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, tag + "-hidden", {{"DisplayName", tag + " Hidden Runtime"}},
         {{"SystemComponent", 1}});
    // A 32-bit installer writes through the 32-bit view; the scanner finds it under Wow6432Node.
    seed(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, tag + "-old",
         {{"DisplayName", tag + " Old Tool"}, {"DisplayIcon", "\"" + old_dir + "\\old.exe\",0"}});
    // Per-user programs. Only a DWORD 1 hides an entry, not the text "1".
    seed(HKEY_CURRENT_USER, 0, tag + "-user", {{"DisplayName", tag + " user app"}, {"Publisher", "  "}},
         {{"SystemComponent", 0}});
    seed(HKEY_CURRENT_USER, 0, tag + "-text", {{"DisplayName", tag + " Text Flag"}, {"SystemComponent", "1"}});

    const std::vector<AppRecord> expected = {
        {tag + " Editor", "Maker Ltd", editor_dir + "\\", editor_dir + "\\editor.exe", true},
        {tag + " Old Tool", "Unknown", "", old_dir + "\\old.exe", true},
        {tag + " Text Flag", "Unknown", "", "", true},
        {tag + " user app", "Unknown", "", "", true},
    };
    EXPECT_EQ(scan_own(), expected);
}

TEST_F(UninstallKeysTest, AnEntryWithATextValueStoredAsANumberIsSkipped) {
    seed(HKEY_CURRENT_USER, 0, tag + "-fine", {{"DisplayName", tag + " Fine"}});
    seed(HKEY_CURRENT_USER, 0, tag + "-number", {{"DisplayName", tag + " Numbered"}}, {{"Publisher", 7}});
    const std::vector<AppRecord> expected = {{tag + " Fine", "Unknown", "", "", true}};
    EXPECT_EQ(scan_own(), expected);
}

TEST_F(UninstallKeysTest, TheFirstEntryOfANameKeepsItsPublisherAndGainsTheLaterExecutable) {
    const std::string dir = folder.at("tool");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(dir)));
    make_file(dir + "\\setup.exe");
    seed(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, tag + "-a", {{"DisplayName", tag + " Tool"}, {"Publisher", "First"}});
    seed(HKEY_CURRENT_USER, 0, tag + "-b",
         {{"DisplayName", tag + " Tool"}, {"Publisher", "Second"}, {"InstallLocation", dir}});

    const std::vector<AppRecord> expected = {{tag + " Tool", "First", "", dir + "\\setup.exe", true}};
    EXPECT_EQ(scan_own(), expected);
}

TEST_F(UninstallKeysTest, FolderQueriesHandleNonAsciiNames) {
    const std::string dir = folder.at("\xE6\x97\xA5\xE6\x9C\xAC Caf\xC3\xA9");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(dir)));
    make_file(dir + "\\AutoUpdate.exe");
    make_file(dir + "\\Caf\xC3\xA9.EXE");

    EXPECT_TRUE(files::is_directory(dir));
    EXPECT_TRUE(files::exists(dir + "\\Caf\xC3\xA9.EXE"));
    EXPECT_FALSE(files::exists(dir + "\\none.exe"));
    EXPECT_FALSE(files::exists(folder.at("missing\\none.exe")));
    EXPECT_FALSE(files::is_directory(dir + "\\Caf\xC3\xA9.EXE"));
    auto names = files::list_dir(dir);
    ASSERT_TRUE(names.has_value());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"AutoUpdate.exe", "Caf\xC3\xA9.EXE"}));
    EXPECT_EQ(files::list_dir(folder.at("missing")), std::nullopt);
    EXPECT_EQ(scanner.find_exe_in_dir(dir), dir + "\\Caf\xC3\xA9.EXE");
}

}  // namespace
}  // namespace varto
