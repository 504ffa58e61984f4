// The configuration store on the real platform: DPAPI key file, files under a
// non-ASCII data folder, a second process reading the same store, the Run key.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "core/config/config_json.h"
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

    // Where the key is kept: the admin-only folder under the machine's program data,
    // shared by every test and run of this prefix.
    std::string key_file() {
        const FolderResult folder = platform.get().protected_files.own_folder("Keys");
        EXPECT_TRUE(folder.path) << folder.error;
        return folder.path.value_or("") + "\\.entropy.bin";
    }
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

        // The key file holds a DPAPI blob, not the key, and none is left in the data folder.
        EXPECT_FALSE(files::exists(local + "\\VartoFirewall\\.entropy.bin"));
        const auto blob = files::read_all(key_file());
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
    const std::string key = key_file();
    ASSERT_EQ(files::atomic_replace(key, key + ".tmp", "not a DPAPI blob"), std::nullopt);
    ::testing::internal::CaptureStdout();
    ConfigManager store(platform.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[SECURITY ALERT] Configuration file tampering detected! Signature mismatch.\n");
    EXPECT_NE(store.machine_key(), first_key);
    EXPECT_EQ(store.get_mode(), "windows");
}

// A program of the user holds the key file open, so that the run cannot read it, and
// writes settings sealed with the stand-in key that anyone can compute.
TEST_F(ConfigStoreWin, StandInSealedSettingsWhileTheKeyFileIsHeldAreTamperedAndNothingIsWritten) {
    const std::string dir = local + "\\VartoFirewall";
    const std::string key = key_file();
    std::string first_key;
    {
        ConfigManager store(platform.get());
        store.set_mode("strict");
        first_key = store.machine_key();
    }
    const auto key_bytes = files::read_all(key);
    ASSERT_TRUE(key_bytes);
    const std::string stand_in =
        crypto::sha256(platform.get().system.get_env("COMPUTERNAME").value_or("") + ":" +
                       platform.get().system.get_env("USERNAME").value_or("") + ":" +
                       platform.get().system.get_env("USERDOMAIN").value_or("") + std::string(FALLBACK_KEY_SUFFIX));
    const ConfigMap payload = ConfigMap::parse(R"({"mode": "allow_all", "app_password_enabled": false})");
    const std::string forged = config_json::sealed_file_text(
        payload, to_hex(crypto::hmac_sha256(stand_in, config_json::canonical_text(payload))));
    ASSERT_EQ(files::atomic_replace(dir + "\\firewall_config.json", dir + "\\forged.tmp", forged), std::nullopt);
    {
        // Held open with nothing shared: reading it fails with a sharing violation.
        const HANDLE holder =
            CreateFileW(win32::wide(key).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        ::testing::internal::CaptureStdout();
        {
            ConfigManager store(platform.get());
            EXPECT_EQ(store.get_mode(), "windows");
            store.set_mode("sandbox");
        }
        const std::string printed = ::testing::internal::GetCapturedStdout();
        CloseHandle(holder);
        EXPECT_NE(printed.find("cannot be read; this run uses a stand-in key"), std::string::npos) << printed;
        EXPECT_NE(printed.find("[SECURITY ALERT] Configuration file tampering detected!"), std::string::npos) << printed;
        EXPECT_NE(printed.find("[ERROR] Failed to save configuration: the key file cannot be read"), std::string::npos)
            << printed;
    }
    EXPECT_EQ(files::read_all(key), key_bytes);
    EXPECT_EQ(files::read_all(dir + "\\firewall_config.json"), forged);
    ConfigManager again(platform.get());
    EXPECT_EQ(again.machine_key(), first_key);
}

// The key of an earlier version, protected for the user in the data folder, is moved to
// the admin-only folder (protected for the machine) once and deleted.
TEST_F(ConfigStoreWin, OldUserKeyIsMovedOnceAndDeleted) {
    const std::string dir = local + "\\VartoFirewall";
    const std::string key = key_file();
    const auto kept = files::read_all(key);  // the prefix's key, put back at the end
    ASSERT_EQ(files::remove_file(key), std::nullopt);
    const std::string old_key(32, 'K');
    const auto old_blob = platform.get().protector.protect(old_key, "test");
    ASSERT_TRUE(old_blob);
    std::filesystem::create_directories(std::filesystem::path(win32::wide(dir)));
    ASSERT_EQ(files::atomic_replace(dir + "\\.entropy.bin", dir + "\\.entropy.tmp", *old_blob), std::nullopt);

    {
        ConfigManager store(platform.get());
        EXPECT_EQ(store.machine_key(), old_key);
    }
    EXPECT_FALSE(files::exists(dir + "\\.entropy.bin"));
    const auto moved = files::read_all(key);
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *old_blob);
    EXPECT_EQ(platform.get().protector.unprotect(*moved), old_key);
    {
        ConfigManager store(platform.get());
        EXPECT_EQ(store.machine_key(), old_key);
    }
    EXPECT_EQ(files::read_all(key), moved);
    if (kept) {
        EXPECT_EQ(files::atomic_replace(key, key + ".tmp", *kept), std::nullopt);
    }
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
