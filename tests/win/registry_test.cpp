#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

// Each test works below its own key and removes it again, whatever happened.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { remove(); }
    void TearDown() override {
        remove();
        // The shared parent goes too once no other run still has a key below it.
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VartoTest");
    }
    void remove() { ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::wide(base).c_str()); }

    // Stores a value of any type directly, the way another program might have.
    void put_raw(const std::string& value, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win32::wide(base).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExW(key, win32::wide(value).c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }

    Win32Registry registry;
    const std::string base = "Software\\VartoTest\\" + test::unique_name("Registry");
};

TEST_F(RegistryTest, WritesReadsAndDeletesStrings) {
    const std::string long_text = "C:\\Program Files\\Väter\\" + std::string(600, 'p') + ".exe";
    ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, base, "VartoFirewall", "\"C:\\x.exe\" --startup"));
    ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, base, "Lang", long_text));
    ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, base, "Empty", ""));

    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "VartoFirewall"),
              "\"C:\\x.exe\" --startup");
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "lang"), long_text);
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Empty"), "");
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Missing"), std::nullopt);
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base + "\\NoKey", "X"), std::nullopt);

    // Overwriting replaces the whole value, a shorter text included.
    ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, base, "Lang", "short"));
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Lang"), "short");

    EXPECT_TRUE(registry.delete_value(RegRoot::CurrentUser, RegView::Default, base, "VartoFirewall"));
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "VartoFirewall"), std::nullopt);
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Lang"), "short");
}

TEST_F(RegistryTest, DeletingWhatIsNotThereSucceeds) {
    EXPECT_TRUE(registry.delete_value(RegRoot::CurrentUser, RegView::Default, base + "\\NoKey", "X"));
    ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, base, "Other", "1"));
    EXPECT_TRUE(registry.delete_value(RegRoot::CurrentUser, RegView::Default, base, "NeverWritten"));
}

TEST_F(RegistryTest, ReadsOnlyTextValues) {
    const DWORD number = 42;
    put_raw("Number", REG_DWORD, &number, sizeof(number));
    const wchar_t expand[] = L"%SystemRoot%\\x.exe";
    put_raw("Expand", REG_EXPAND_SZ, expand, sizeof(expand));
    // Stored without the terminating NUL, as careless writers do.
    const wchar_t bare[] = {L'a', L'b', L'c'};
    put_raw("Bare", REG_SZ, bare, sizeof(bare));

    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Number"), std::nullopt);
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Expand"), "%SystemRoot%\\x.exe");
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, base, "Bare"), "abc");
}

TEST_F(RegistryTest, ListsDirectSubkeys) {
    for (const char* name : {"Alpha", "Beta\\Nested", "Ünïcode {GUID-1}"})
        ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, base + "\\" + name, "v", "x"));
    auto names = registry.subkeys(RegRoot::CurrentUser, RegView::Default, base);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Ünïcode {GUID-1}"}));
    EXPECT_EQ(registry.subkeys(RegRoot::CurrentUser, RegView::Default, base + "\\Alpha"), std::vector<std::string>{});
    EXPECT_EQ(registry.subkeys(RegRoot::CurrentUser, RegView::Default, base + "\\NoKey"), std::vector<std::string>{});
}

// HKLM\Software is split for 32-bit programs (redirected below Wow6432Node); the
// installed-program scan reads both halves through the two views. Wine keeps the split
// the way Windows does.
class RegistryViewTest : public ::testing::Test {
protected:
    void SetUp() override { remove(); }
    void TearDown() override { remove(); }
    void remove() {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY software = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
                ::RegDeleteTreeW(software, win32::wide(name).c_str());
                ::RegCloseKey(software);
            }
        }
    }

    Win32Registry registry;
    const std::string name = test::unique_name("VartoTestView");
    const std::string key = "Software\\" + name;
};

TEST_F(RegistryViewTest, EachViewSeesItsOwnHalfOfTheMachineSoftwareKey) {
    ASSERT_TRUE(registry.write_string(RegRoot::LocalMachine, RegView::Bits32, key, "DisplayName", "thirty-two"));
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits64, key, "DisplayName"), std::nullopt);
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits32, key, "DisplayName"), "thirty-two");
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits64, "Software\\Wow6432Node\\" + name,
                                   "DisplayName"),
              "thirty-two");

    ASSERT_TRUE(registry.write_string(RegRoot::LocalMachine, RegView::Bits64, key, "DisplayName", "sixty-four"));
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits64, key, "DisplayName"), "sixty-four");
    // A 64-bit program's default view is the 64-bit one.
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Default, key, "DisplayName"), "sixty-four");
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits32, key, "DisplayName"), "thirty-two");

    ASSERT_TRUE(registry.write_string(RegRoot::LocalMachine, RegView::Bits32, key + "\\App32", "v", "x"));
    EXPECT_EQ(registry.subkeys(RegRoot::LocalMachine, RegView::Bits32, key), std::vector<std::string>{"App32"});
    EXPECT_EQ(registry.subkeys(RegRoot::LocalMachine, RegView::Bits64, key), std::vector<std::string>{});

    EXPECT_TRUE(registry.delete_value(RegRoot::LocalMachine, RegView::Bits32, key, "DisplayName"));
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits32, key, "DisplayName"), std::nullopt);
    EXPECT_EQ(registry.read_string(RegRoot::LocalMachine, RegView::Bits64, key, "DisplayName"), "sixty-four");
}

}  // namespace
}  // namespace varto
