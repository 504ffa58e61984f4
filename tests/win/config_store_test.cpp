// The configuration store on the real platform: DPAPI key file, files under a
// non-ASCII data folder, a second process reading the same store, the Run key.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/config/config_manager.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

class ConfigStoreWin : public ::testing::Test {
protected:
    // LOCALAPPDATA points into a fresh folder with a non-ASCII name.
    test::TempFolder temp;
    const std::string local = temp.at("L\xC3\xB6kal \xE2\x82\xAC");
    test::ScopedEnv env{"LOCALAPPDATA", local};
    Win32Platform platform;
};

TEST_F(ConfigStoreWin, KeyFileAndSealHoldAcrossProcesses) {
    std::string key_hash;
    {
        ConfigManager store(platform.get());
        EXPECT_EQ(store.config_dir(), local + "\\VartoFirewall");
        EXPECT_EQ(store.config_file(), local + "\\VartoFirewall\\firewall_config.json");
        ASSERT_EQ(store.machine_key().size(), 32u);
        store.set_mode("strict");
        ASSERT_TRUE(store.update_rule_action("windows", "C:\\Program Files\\J\xC3\xB6rg\\app.exe", "block"));
        key_hash = to_hex(crypto::sha256(store.machine_key()));

        // The key file holds a DPAPI blob, not the key.
        const auto blob = files::read_all(local + "\\VartoFirewall\\.entropy.bin");
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(blob->find(store.machine_key()), std::string::npos);
        EXPECT_GT(blob->size(), 32u);
        EXPECT_EQ(platform.get().protector.unprotect(*blob), store.machine_key());
    }

    RunOptions options;
    options.output = OutputMode::Capture;
    options.time_limit = std::chrono::seconds(60);
    options.extra_env = {{"LOCALAPPDATA", local}};
    const RunResult child = platform.get().processes.run(test::helper_path("config_store_child.exe"), {}, options);
    ASSERT_TRUE(child.started) << child.error_text;
    EXPECT_EQ(child.exit_code, 0) << child.output;
    std::string output = child.output;
    std::erase(output, '\r');
    EXPECT_EQ(output, "mode=strict key=" + key_hash + "\n");

    // And a second store in this process sees the decision, accented path included.
    ConfigManager again(platform.get());
    EXPECT_EQ(again.get_all_user_decisions(),
              (std::vector<DecisionRecord>{{"app.exe", "C:\\Program Files\\J\xC3\xB6rg\\app.exe", "windows", "Windows",
                                            "BLOCKED", "Prompt Decision"}}));
}

TEST_F(ConfigStoreWin, DamagedKeyFileIsReplacedAndTheOldFileFailsItsSeal) {
    const std::string dir = local + "\\VartoFirewall";
    std::string first_key;
    {
        ConfigManager store(platform.get());
        store.set_mode("sandbox");
        first_key = store.machine_key();
    }
    ASSERT_EQ(files::atomic_replace(dir + "\\.entropy.bin", dir + "\\.entropy.tmp", "not a DPAPI blob"), std::nullopt);
    ::testing::internal::CaptureStdout();
    ConfigManager store(platform.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[SECURITY ALERT] Configuration file tampering detected! Signature mismatch.\n");
    EXPECT_NE(store.machine_key(), first_key);
    EXPECT_EQ(store.get_mode(), "windows");
}

TEST_F(ConfigStoreWin, KeyFileHeldOpenByAnotherProgramIsKeptAndSoAreTheSettings) {
    const std::string dir = local + "\\VartoFirewall";
    std::string first_key;
    {
        ConfigManager store(platform.get());
        store.set_mode("strict");
        first_key = store.machine_key();
    }
    const auto key_bytes = files::read_all(dir + "\\.entropy.bin");
    const auto settings = files::read_all(dir + "\\firewall_config.json");
    ASSERT_TRUE(key_bytes && settings);
    {
        // Another program holds the key file open and shares nothing: reading it fails
        // with a sharing violation.
        const HANDLE holder = CreateFileW(win32::wide(dir + "\\.entropy.bin").c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        ::testing::internal::CaptureStdout();
        {
            ConfigManager store(platform.get());
            EXPECT_NE(store.machine_key(), first_key);
            store.set_mode("sandbox");
        }
        const std::string printed = ::testing::internal::GetCapturedStdout();
        CloseHandle(holder);
        EXPECT_NE(printed.find("cannot be read; this run uses a stand-in key"), std::string::npos) << printed;
        EXPECT_NE(printed.find("[ERROR] Failed to save configuration: the key file cannot be read"), std::string::npos)
            << printed;
    }
    EXPECT_EQ(files::read_all(dir + "\\.entropy.bin"), key_bytes);
    EXPECT_EQ(files::read_all(dir + "\\firewall_config.json"), settings);
    ConfigManager again(platform.get());
    EXPECT_EQ(again.machine_key(), first_key);
    EXPECT_EQ(again.get_mode(), "strict");
}

class StartupRunKey : public ConfigStoreWin {
protected:
    const std::string run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::optional<std::string> saved_ =
        platform.get().registry.read_string(RegRoot::CurrentUser, RegView::Default, run_key, "VartoFirewall");
    ~StartupRunKey() override {
        auto& registry = platform.get().registry;
        if (saved_) {
            registry.write_string(RegRoot::CurrentUser, RegView::Default, run_key, "VartoFirewall", *saved_);
        } else {
            registry.delete_value(RegRoot::CurrentUser, RegView::Default, run_key, "VartoFirewall");
        }
    }
};

TEST_F(StartupRunKey, EnableWritesTheQuotedOwnPathAndDisableRemovesIt) {
    ConfigManager store(platform.get());
    auto& registry = platform.get().registry;
    ASSERT_TRUE(store.set_startup(true));
    const auto value = registry.read_string(RegRoot::CurrentUser, RegView::Default, run_key, "VartoFirewall");
    EXPECT_EQ(value, "\"" + platform.get().system.own_exe_path() + "\" --startup");
    EXPECT_TRUE(store.is_startup_enabled());
    EXPECT_EQ(store.get("start_on_boot"), ConfigMap(true));

    ASSERT_TRUE(store.set_startup(false));
    EXPECT_EQ(registry.read_string(RegRoot::CurrentUser, RegView::Default, run_key, "VartoFirewall"), std::nullopt);
    EXPECT_FALSE(store.is_startup_enabled());
    EXPECT_EQ(store.get("start_on_boot"), ConfigMap(false));
    EXPECT_TRUE(store.set_startup(false));

    ASSERT_TRUE(registry.write_string(RegRoot::CurrentUser, RegView::Default, run_key, "VartoFirewall", ""));
    EXPECT_FALSE(store.is_startup_enabled());
}

}  // namespace
}  // namespace varto
