// The site blocker against the prefix's real hosts file and the stand-in ipconfig.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include "core/services/url_blocker/url_blocker.h"
#include "platform/files.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

// How often the stand-in ipconfig has flushed the resolver cache (0 for a fresh state).
long long flush_count() {
    const char* state_path = std::getenv("WINSIM_STATE");
    const auto text = files::read_all(state_path != nullptr ? state_path : "C:\\ProgramData\\winsim\\state.json");
    if (!text) return 0;
    const auto state = nlohmann::json::parse(*text, nullptr, false);
    if (!state.is_object() || !state.contains("flushdns")) return 0;
    return state["flushdns"].get<long long>();
}

// Works on the prefix's own hosts file and puts its bytes back afterwards.
class HostsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(blocker.locations().hosts_file, system.system32_dir() + "\\drivers\\etc\\hosts");
        original = files::read_all(blocker.locations().hosts_file);
    }
    void TearDown() override {
        if (original) {
            files::atomic_replace(blocker.locations().hosts_file, blocker.temp_path(), *original);
        } else {
            ::DeleteFileW(win32::wide(blocker.locations().hosts_file).c_str());
        }
    }
    void put_hosts(const std::string& bytes) {
        ASSERT_EQ(files::atomic_replace(blocker.locations().hosts_file, blocker.temp_path(), bytes), std::nullopt);
    }
    std::optional<std::string> hosts() { return files::read_all(blocker.locations().hosts_file); }

    Win32ProcessRunner runner;
    Win32SystemInfo system;
    files::NativeFileSystem native;
    UrlBlocker blocker{runner, system, native};
    std::optional<std::string> original;
};

TEST_F(HostsFileTest, RewritesTheHostsFileInPlaceAndFlushesOnce) {
    const std::string user = "# sample hosts\r\n127.0.0.1       localhost\r\n::1             localhost\r\n";
    put_hosts(user);
    const long long flushes_before = flush_count();

    ASSERT_TRUE(blocker.apply_blocks({"https://Ads.Example.com/x", "10.1.1.1"}, {"casino"}));
    EXPECT_EQ(hosts(), user +
                           "\r\n"
                           "# ===== VARTO FIREWALL BLOCKED SITES START =====\r\n"
                           "# Do not edit this block manually :  managed by Varto Firewall\r\n"
                           "127.0.0.1  ads.example.com\r\n"
                           "127.0.0.1  www.ads.example.com\r\n"
                           "# Keyword-blocked domains (auto-generated)\r\n"
                           "# Keywords active: casino\r\n"
                           "# Note: keyword blocking requires DNS re-query after adding new entries.\r\n"
                           "# ===== VARTO FIREWALL BLOCKED SITES END =====\r\n");
    EXPECT_FALSE(test::file_exists(blocker.temp_path()));
    EXPECT_EQ(flush_count(), flushes_before + 1);
    EXPECT_EQ(blocker.get_current_blocked_domains(), std::vector<std::string>{"ads.example.com"});

    ASSERT_TRUE(blocker.remove_all_blocks());
    EXPECT_EQ(hosts(), user);
    EXPECT_EQ(flush_count(), flushes_before + 2);
}

TEST_F(HostsFileTest, AHostsFileThatCannotBeReplacedStaysAsItWasAndIsNotFlushed) {
    const std::string user = "127.0.0.1 localhost\r\n";
    put_hosts(user);
    const long long flushes_before = flush_count();
    {
        // Another program reads the file and lets nobody replace it meanwhile. (Wine
        // replaces a read-only file where Windows refuses, so the attribute cannot stand in.)
        const HANDLE held = ::CreateFileW(win32::wide(blocker.locations().hosts_file).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(blocker.apply_blocks({"example.com"}, {}));
        ::CloseHandle(held);
    }
    EXPECT_EQ(hosts(), user);
    EXPECT_FALSE(test::file_exists(blocker.temp_path()));
    EXPECT_EQ(flush_count(), flushes_before);
}

TEST_F(HostsFileTest, AHostsFileLockedAgainstReadingIsNotReplaced) {
    const std::string user = "127.0.0.1 localhost\r\n10.0.0.5 nas.lan\r\n";
    put_hosts(user);
    {
        // Another program holds the file open and lets nobody read it.
        const HANDLE held = ::CreateFileW(win32::wide(blocker.locations().hosts_file).c_str(), GENERIC_READ, 0,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(blocker.apply_blocks({"example.com"}, {}));
        EXPECT_FALSE(blocker.remove_all_blocks());
        ::CloseHandle(held);
    }
    EXPECT_EQ(hosts(), user);
    EXPECT_FALSE(test::file_exists(blocker.temp_path()));
}

}  // namespace
}  // namespace varto
