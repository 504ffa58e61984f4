// Shared fixture of the configuration store tests: a real temporary data folder and
// fake platform facilities.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/config/config_json.h"
#include "core/config/config_manager.h"
#include "fakes/fake_data_protector.h"
#include "fakes/fake_protected_files.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_system_info.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"
#include "unit/own_temp_folder.h"

namespace varto::testing {

namespace fs = std::filesystem;

// A fixed machine key, so that expected signatures can be computed in the tests.
inline const std::string TEST_KEY = "0123456789abcdef0123456789ABCDEF";

inline std::string hmac_hex(const std::string& key, const std::string& text) {
    return to_hex(crypto::hmac_sha256(key, text));
}
// A file as this program writes it, sealed with `key`.
inline std::string sealed(const ConfigMap& payload, const std::string& key = TEST_KEY) {
    return config_json::sealed_file_text(payload, hmac_hex(key, config_json::canonical_text(payload)));
}

class ConfigTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        root_ = own_temp_folder("varto_config_" + name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        system_.data = (root_ / "VartoFirewall").string();
        protected_files_.base = (root_ / "ProgramData" / "VartoFirewall").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path dir() const { return root_ / "VartoFirewall"; }
    fs::path config_path() const { return dir() / "firewall_config.json"; }
    // The admin-only folder of the key.
    fs::path key_dir() const { return root_ / "ProgramData" / "VartoFirewall" / "Keys"; }
    fs::path key_path() const { return key_dir() / ".entropy.bin"; }

    // Puts a key file that opens to `key`: by default where the key is kept, protected
    // for the machine; with a folder, there and protected for the fake user, as earlier
    // versions kept it in the data folder.
    void write_key_file(const std::string& key = TEST_KEY, const fs::path& folder = {}) {
        const fs::path where = folder.empty() ? key_dir() : folder;
        fs::create_directories(where);
        write_file(where / ".entropy.bin",
                   folder.empty() ? *protector_.protect_for_machine(key, "test") : *protector_.protect(key, "test"));
    }
    static void write_file(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string read_file(const fs::path& path) { return files::read_all(path.string()).value_or("<missing>"); }

    // True when the file on disk carries a valid seal under `key`.
    bool file_verifies(const std::string& key = TEST_KEY) const {
        const ConfigMap top = ConfigMap::parse(read_file(config_path()));
        return top["signature"] == hmac_hex(key, config_json::canonical_text(top["payload"]));
    }
    ConfigMap file_payload() const { return ConfigMap::parse(read_file(config_path()))["payload"]; }

    // Builds the store and returns what it printed while doing so.
    std::string construct(ConfigOptions options = {}) {
        ::testing::internal::CaptureStdout();
        try {
            store_ = std::make_unique<ConfigManager>(system_, registry_, protector_, protected_files_, std::move(options));
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }

    // Makes every later save fail: the temporary file's name is taken by a folder.
    void block_saves() { fs::create_directories(dir() / "firewall_config.tmp_cfg"); }

    fs::path root_;
    FakeSystemInfo system_;
    FakeRegistry registry_;
    FakeDataProtector protector_;
    FakeProtectedFiles protected_files_;
    std::unique_ptr<ConfigManager> store_;
};

}  // namespace varto::testing
