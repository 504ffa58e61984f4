// Configuration files mutated from real sealed, legacy-sealed and unsealed ones, on a
// machine where the seal key exists: every load ends in one of the five load paths with
// the message, the data and the file that path gives (an unsealed file is tampered once
// a key exists); the store's operations then run on whatever was loaded without a crash or
// an escaping exception; and a save that fails leaves the previous file as it was.
#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include "fuzz_support.h"
#include "unit/config/config_test_support.h"

namespace varto::testing {
namespace {

using fuzz::Mutator;

const std::string LEGACY_KEY = "an older version's seal key, shared by all installations";
const std::string TAMPER_LINE = "[SECURITY ALERT] Configuration file tampering detected! Signature mismatch.\n";
const std::string READ_ERROR = "[ERROR] Failed to read configuration: ";
const std::string SAVE_ERROR = "[ERROR] Failed to save configuration: ";

// Every key the store or another part of the program reads, at the top level and inside
// the records and maps that hold them.
const std::vector<std::string> KNOWN_KEYS = {
    "version", "mode", "start_on_boot", "minimize_to_tray", "tamper_defense_active", "block_suspicious_ports",
    "detect_port_scans", "strict_mode_rules", "windows_mode_rules", "user_mode_rules", "user_mode_allowed_apps",
    "preset_rules", "blocked_domains", "blocked_keywords", "app_password_enabled", "app_password_hash",
    "custom_rules", "stats", "widget_position", "total_monitored", "inbound_blocked", "outbound_blocked",
    "threats_neutralized", "x", "y", "visible", "name", "path", "allowed", "payload", "signature",
};

const std::vector<std::string> PATHS = {
    "C:\\Program Files\\App\\app.exe", "c:\\program files\\app\\APP.EXE", "C:\\Users\\\xC3\xA9lodie\\t\xC3\xA9l\xC3\xA9.exe",
    "", "\\\\?\\C:\\x.exe", "C:\\a\"b.exe", "C:\\line\r\nbreak.exe",
};
const std::vector<std::string> MODES = {"all", "strict", "windows", "preset", "user", "user_legacy", "sandbox", "foo", ""};

// A configuration as a user who has used the program for a while has it.
ConfigMap lived_in_payload(const ConfigMap& defaults) {
    ConfigMap payload = defaults;
    payload["mode"] = "preset";
    payload["strict_mode_rules"] = {{"C:\\Program Files\\App\\app.exe", "allow"}, {"C:\\Tools\\nc.exe", "block"}};
    payload["windows_mode_rules"] = {{"C:\\Users\\\xC3\xA9lodie\\t\xC3\xA9l\xC3\xA9.exe", "block"}};
    payload["preset_rules"] = {{"C:\\Program Files\\App\\app.exe", "allow"}};
    payload["user_mode_rules"] = payload["preset_rules"];
    payload["user_mode_allowed_apps"] = {
        {"App", {{"name", "App"}, {"path", "C:\\Program Files\\App\\app.exe"}, {"allowed", true}}}};
    payload["blocked_domains"] = {"example.com", "https://Ads.Example.net/x"};
    payload["blocked_keywords"] = {"casino"};
    payload["app_password_enabled"] = true;
    payload["app_password_hash"] = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
    payload["widget_position"] = {{"x", 1200}, {"y", -40}, {"visible", true}};
    payload["a key of a later version"] = {{"nested", {1, 2.5, nullptr}}};
    return payload;
}

std::string signed_with(const std::string& payload_text, const std::string& key) {
    const ConfigMap payload = ConfigMap::parse(payload_text);
    return "{\"payload\": " + payload_text + ", \"signature\": \"" +
           hmac_hex(key, config_json::canonical_text(payload)) + "\"}";
}

enum class LoadPath { Created, Accepted, Legacy, Tampered, ReadError };

const char* path_name(LoadPath path) {
    switch (path) {
        case LoadPath::Created: return "created";
        case LoadPath::Accepted: return "accepted";
        case LoadPath::Legacy: return "legacy";
        case LoadPath::Tampered: return "tampered";
        case LoadPath::ReadError: return "read error";
    }
    return "?";
}

// A sealed file's lock is on only with a stored hash.
ConfigMap with_lock_rule(ConfigMap data) {
    const ConfigMap& hash = data["app_password_hash"];
    if (!hash.is_string() || hash.get<std::string>().empty()) data["app_password_enabled"] = false;
    return data;
}

struct ExpectedLoad {
    LoadPath path;
    ConfigMap data;
    std::optional<ConfigMap> written;  // the payload of the file written at load, if one is
};

// What the documented load rules give for a file (none: no file) while a key exists,
// worked out from the file alone.
ExpectedLoad expected_load(const std::optional<std::string>& file, const ConfigMap& defaults) {
    if (!file) return {LoadPath::Created, defaults, defaults};
    const ConfigMap top = ConfigMap::parse(*file, nullptr, /*allow_exceptions=*/false);
    if (top.is_discarded() || fuzz::text_depth(*file) > config_json::MAX_DEPTH) return {LoadPath::ReadError, defaults, {}};
    const auto overlaid = [&](const ConfigMap& members) {
        ConfigMap data = defaults;
        if (members.is_object()) {
            for (const auto& [key, value] : members.items()) data[key] = value;
        }
        return data;
    };
    if (top.is_object() && top.contains("payload") && top.contains("signature")) {
        const ConfigMap& payload = top["payload"];
        if (!payload.is_object()) return {LoadPath::ReadError, defaults, {}};
        const std::string canonical = config_json::canonical_text(payload);
        const ConfigMap& signature = top["signature"];
        if (signature == hmac_hex(TEST_KEY, canonical)) {
            ConfigMap data = payload;
            for (const auto& [key, value] : defaults.items()) {
                if (!data.contains(key)) data[key] = value;
            }
            return {LoadPath::Accepted, with_lock_rule(data), {}};
        }
        if (signature == hmac_hex(LEGACY_KEY, canonical)) {
            return {LoadPath::Legacy, with_lock_rule(overlaid(payload)), overlaid(payload)};
        }
        return {LoadPath::Tampered, defaults, {}};
    }
    // Only the first start of a version that seals, with no key yet, takes an unsealed
    // file; here a key exists.
    return {LoadPath::Tampered, defaults, {}};
}

class ConfigFuzz : public ConfigTestBase {
protected:
    // A folder of this process's own: a soak run and a regular run of the same test
    // may overlap on one machine.
    void SetUp() override {
        ConfigTestBase::SetUp();
        fs::remove_all(root_);
        root_ += "_" + std::to_string(::getpid());
        fs::remove_all(root_);
        fs::create_directories(root_);
        system_.data = (root_ / "VartoFirewall").string();
        protected_files_.base = (root_ / "ProgramData" / "VartoFirewall").string();
    }

    // A file made from the real ones: bytes mutated, or members changed and the whole
    // sealed again (with this machine's key, the legacy key, a wrong key, or not at all),
    // so that hostile values also reach the paths behind a valid seal.
    std::optional<std::string> make_file(Mutator& m) {
        const ConfigMap payload = lived_in_payload(store_defaults_);
        const std::string payload_text = payload.dump();
        const std::vector<std::string> real = {
            sealed(payload), sealed(payload, LEGACY_KEY), payload_text, sealed(store_defaults_),
            config_json::file_text(payload)};
        switch (m.below(8)) {
            case 0:
            case 1:
            case 2: return m.mutate_bytes(m.pick(real), real);
            case 3: return m.one_in(6) ? std::nullopt : std::optional<std::string>(m.pick(real));
            default: break;
        }
        ConfigMap changed = payload;
        m.mutate_json(changed, KNOWN_KEYS);
        std::string text = changed.dump();
        if (m.one_in(3) && text.size() > 1 && text.front() == '{') {
            // The same member twice: the reader keeps the position of the first and the
            // value of the last.
            const std::string& key = m.pick(KNOWN_KEYS);
            text.insert(1, ConfigMap(key).dump() + ": " + m.hostile_value().dump() + ", ");
        }
        if (ConfigMap::parse(text, nullptr, false).is_discarded()) return text;
        try {
            switch (m.below(4)) {
                case 0: return signed_with(text, TEST_KEY);
                case 1: return signed_with(text, LEGACY_KEY);
                case 2: return signed_with(text, "not this machine's key");
                default: return text;
            }
        } catch (const config_json::JsonError&) {
            return text;  // too deep to seal: it goes in unsealed
        }
    }

    // Each store operation on whatever was loaded; none may throw.
    void exercise(Mutator& m) {
        for (std::size_t i = 1 + m.below(4); i > 0; --i) {
            const std::string& path = m.pick(PATHS);
            switch (m.below(7)) {
                case 0: (void)store_->get_all_user_decisions(); break;
                case 1: (void)store_->get_mode(); break;
                case 2: (void)store_->update_rule_action(m.pick(MODES), path, m.one_in(2) ? "Allow" : "BLOCK"); break;
                case 3: (void)store_->delete_rule(m.pick(MODES), path); break;
                case 4: store_->set_mode(m.pick(MODES)); break;
                case 5: (void)store_->get(m.pick(KNOWN_KEYS)); break;
                default: (void)store_->modify([&](ConfigMap& data) { data[m.pick(KNOWN_KEYS)] = m.hostile_value(); }); break;
            }
        }
    }

    ConfigMap store_defaults_;
};

TEST_F(ConfigFuzz, EveryMutatedFileLoadsByOneDocumentedPathAndAFailedSaveKeepsTheFile) {
    {
        write_key_file();
        construct();
        store_defaults_ = store_->default_config();
        store_.reset();
    }
    const std::uint64_t seed = fuzz::run_seed();
    const int cases = fuzz::case_count(150);
    int seen[5] = {};
    for (int n = 0; n < cases; ++n) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(n));
        Mutator m(seed, n);
        store_.reset();
        fs::remove_all(dir());
        fs::create_directories(dir());
        write_key_file();
        const std::optional<std::string> file = make_file(m);
        if (file) write_file(config_path(), *file);
        const bool saves_fail = m.one_in(2);
        if (saves_fail) block_saves();

        const ExpectedLoad expected = expected_load(file, store_defaults_);
        ++seen[static_cast<int>(expected.path)];
        SCOPED_TRACE(std::string("expected load path: ") + path_name(expected.path));
        std::string printed;
        ASSERT_NO_THROW(printed = construct(ConfigOptions{LEGACY_KEY}));
        EXPECT_EQ(store_->snapshot(), expected.data);

        const bool may_write = expected.written &&
                               fuzz::depth_of(*expected.written) + 1 <= config_json::MAX_DEPTH;
        switch (expected.path) {
            case LoadPath::Accepted: EXPECT_EQ(printed, ""); break;
            case LoadPath::Tampered: EXPECT_EQ(printed, TAMPER_LINE); break;
            case LoadPath::ReadError:
                EXPECT_EQ(printed.rfind(READ_ERROR, 0), 0u) << printed;
                EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
                break;
            default:
                if (saves_fail || !may_write) {
                    EXPECT_EQ(printed.rfind(SAVE_ERROR, 0), 0u) << printed;
                } else {
                    EXPECT_EQ(printed, "");
                }
                break;
        }
        if (expected.written && !saves_fail && may_write) {
            const ConfigMap top = ConfigMap::parse(read_file(config_path()), nullptr, false);
            ASSERT_TRUE(top.is_object() && top.contains("payload") && top.contains("signature")) << "not rewritten sealed";
            EXPECT_TRUE(file_verifies());
            EXPECT_EQ(file_payload(), *expected.written);
        } else if (file) {
            EXPECT_EQ(read_file(config_path()), *file) << "the load changed the file";
        } else {
            EXPECT_FALSE(fs::exists(config_path())) << "a failed save left a file behind";
        }

        // Whatever was loaded, the operations run; a failing save never touches the file.
        const std::string before = read_file(config_path());
        ::testing::internal::CaptureStdout();
        EXPECT_NO_THROW(exercise(m));
        ::testing::internal::GetCapturedStdout();
        if (saves_fail) {
            EXPECT_EQ(read_file(config_path()), before) << "a failed save changed the file";
            continue;
        }
        // What a working save writes loads back, sealed, as the same data.
        const ConfigMap kept = store_->snapshot();
        const std::string before_save = read_file(config_path());
        ::testing::internal::CaptureStdout();
        const bool saved = store_->save_config();
        ::testing::internal::GetCapturedStdout();
        if (!saved) {
            EXPECT_GT(fuzz::depth_of(kept) + 1, config_json::MAX_DEPTH) << "a save failed without cause";
            EXPECT_EQ(read_file(config_path()), before_save) << "a failed save changed the file";
            continue;
        }
        store_.reset();
        EXPECT_EQ(construct(ConfigOptions{LEGACY_KEY}), "");
        EXPECT_EQ(store_->snapshot(), with_lock_rule(kept));
    }
    // A run that never reaches a path says nothing about it.
    if (cases >= 100) {
        for (const LoadPath path :
             {LoadPath::Created, LoadPath::Accepted, LoadPath::Legacy, LoadPath::Tampered, LoadPath::ReadError}) {
            EXPECT_GT(seen[static_cast<int>(path)], 0) << "no case took the " << path_name(path) << " path";
        }
    }
}

}  // namespace
}  // namespace varto::testing
