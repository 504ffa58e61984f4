#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config_test_support.h"

namespace varto::testing {
namespace {

// The canonical text of the eighteen defaults, written out by hand.
const char* const DEFAULTS_CANONICAL =
    R"({"app_password_enabled": false, "app_password_hash": "", "block_suspicious_ports": true, )"
    R"("blocked_domains": [], "blocked_keywords": [], "custom_rules": [], "detect_port_scans": true, )"
    R"("minimize_to_tray": true, "mode": "windows", "preset_rules": {}, "start_on_boot": true, )"
    R"("stats": {"inbound_blocked": 0, "outbound_blocked": 0, "threats_neutralized": 0, "total_monitored": 0}, )"
    R"("strict_mode_rules": {}, "tamper_defense_active": true, "user_mode_allowed_apps": {}, )"
    R"("user_mode_rules": {}, "version": "2.4.0-Enterprise", "windows_mode_rules": {}})";

// The shared seal key that builds up to this one accepted by default.
const std::string FORMER_SHARED_KEY = "PelmorFirewall::legacy-config-seal::shared-install-key-v1";

const char* const TAMPER_LINE = "[SECURITY ALERT] Configuration file tampering detected! Signature mismatch.\n";

using ConfigStore = ConfigTestBase;

TEST_F(ConfigStore, FirstStartWritesExactlyTheDefaultsSealedInTheFileLayout) {
    write_key_file();
    EXPECT_EQ(construct(), "");
    const std::string signature = hmac_hex(TEST_KEY, DEFAULTS_CANONICAL);
    EXPECT_EQ(read_file(config_path()),
              "{\r\n  \"payload\": {\r\n"
              "    \"version\": \"2.4.0-Enterprise\",\r\n"
              "    \"mode\": \"windows\",\r\n"
              "    \"start_on_boot\": true,\r\n"
              "    \"minimize_to_tray\": true,\r\n"
              "    \"tamper_defense_active\": true,\r\n"
              "    \"block_suspicious_ports\": true,\r\n"
              "    \"detect_port_scans\": true,\r\n"
              "    \"strict_mode_rules\": {},\r\n"
              "    \"windows_mode_rules\": {},\r\n"
              "    \"user_mode_rules\": {},\r\n"
              "    \"user_mode_allowed_apps\": {},\r\n"
              "    \"preset_rules\": {},\r\n"
              "    \"blocked_domains\": [],\r\n"
              "    \"blocked_keywords\": [],\r\n"
              "    \"app_password_enabled\": false,\r\n"
              "    \"app_password_hash\": \"\",\r\n"
              "    \"custom_rules\": [],\r\n"
              "    \"stats\": {\r\n"
              "      \"total_monitored\": 0,\r\n"
              "      \"inbound_blocked\": 0,\r\n"
              "      \"outbound_blocked\": 0,\r\n"
              "      \"threats_neutralized\": 0\r\n"
              "    }\r\n"
              "  },\r\n  \"signature\": \"" +
                  signature + "\"\r\n}");
    EXPECT_EQ(store_->snapshot(), store_->default_config());
    EXPECT_EQ(store_->snapshot().size(), 18u);
    EXPECT_FALSE(fs::exists(dir() / "firewall_config.tmp_cfg"));
}

TEST_F(ConfigStore, FirstStartWithoutAnyFolderCreatesFolderKeyAndFile) {
    EXPECT_EQ(construct(), "");
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_EQ(protector_.unprotect(read_file(key_path())), store_->machine_key());
    EXPECT_EQ(protector_.machine_protect_calls, 1);
    EXPECT_FALSE(fs::exists(dir() / ".entropy.bin"));
    EXPECT_EQ(store_->machine_key().size(), 32u);
    EXPECT_TRUE(file_verifies(store_->machine_key()));
    EXPECT_EQ(store_->config_dir(), system_.data);
    EXPECT_EQ(store_->config_file(), config_path().string());
}

TEST_F(ConfigStore, LegacyFolderIsCopiedWithItsKeyAndLoadsAsBefore) {
    const fs::path legacy = root_ / "PelmorFirewall";
    write_key_file(TEST_KEY, legacy);
    ConfigMap payload = ConfigMap::parse(R"({"mode": "strict", "app_password_hash": "h", "app_password_enabled": true})");
    write_file(legacy / "firewall_config.json", sealed(payload));
    fs::create_directories(legacy / "sub");
    write_file(legacy / "sub" / "notes.txt", "kept");

    EXPECT_EQ(construct(), "");
    EXPECT_EQ(read_file(dir() / "sub" / "notes.txt"), "kept");
    EXPECT_EQ(store_->machine_key(), TEST_KEY);
    EXPECT_FALSE(fs::exists(dir() / ".entropy.bin"));  // moved to the admin-only folder
    EXPECT_EQ(store_->get_mode(), "strict");
    EXPECT_EQ(store_->get("app_password_enabled"), ConfigMap(true));
    EXPECT_TRUE(fs::exists(legacy / "firewall_config.json"));
}

TEST_F(ConfigStore, DataFolderThatCannotBeCreatedFailsConstruction) {
    write_file(root_ / "blocker", "a file where a folder should be");
    system_.data = (root_ / "blocker" / "VartoFirewall").string();
    EXPECT_THROW(construct(), ConfigError);
}

// ---- load paths -----------------------------------------------------------------------

enum class FileAfter { Unchanged, ResealedWithMachineKey };

struct LoadCase {
    const char* name;
    std::function<std::string()> file;  // file content; a null function: no file
    std::string printed;
    std::function<void(const ConfigMap&)> check_data;
    FileAfter after;
};

void expect_defaults(const ConfigMap& data) {
    EXPECT_EQ(data["mode"], "windows");
    EXPECT_EQ(data.size(), 18u);
    EXPECT_EQ(data["app_password_enabled"], false);
}

const std::string READ_ERROR = "[ERROR] Failed to read configuration: ";

class LoadPaths : public ConfigTestBase, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadPaths, MessageDataAndFileAsDescribed) {
    const LoadCase& c = GetParam();
    write_key_file();
    std::string before;
    if (c.file) {
        fs::create_directories(dir());
        before = c.file();
        write_file(config_path(), before);
    }
    EXPECT_EQ(construct(), c.printed);
    c.check_data(store_->snapshot());
    if (c.after == FileAfter::Unchanged) {
        EXPECT_EQ(read_file(config_path()), before);
    } else {
        EXPECT_TRUE(file_verifies());
        EXPECT_EQ(file_payload(), store_->snapshot());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadPaths,
    ::testing::Values(
        LoadCase{"no_file", nullptr, "", expect_defaults, FileAfter::ResealedWithMachineKey},
        LoadCase{"sealed_and_valid_keeps_unknown_keys_and_order",
                 [] {
                     return sealed(ConfigMap::parse(
                         R"({"zeta": {"k": [1, "\u00e9"]}, "mode": "strict", "app_password_hash": "x", "app_password_enabled": true})"));
                 },
                 "",
                 [](const ConfigMap& d) {
                     EXPECT_EQ(d["mode"], "strict");
                     EXPECT_EQ(d["zeta"], ConfigMap::parse(R"({"k": [1, "\u00e9"]})"));
                     EXPECT_EQ(d["app_password_enabled"], true);
                     EXPECT_EQ(d.begin().key(), "zeta");  // file order first, missing defaults after
                     EXPECT_EQ(d.size(), 19u);
                 },
                 FileAfter::Unchanged},
        LoadCase{"sealed_with_the_formerly_built_in_shared_key_is_tampered",
                 [] { return sealed(ConfigMap::parse(R"({"mode": "user", "old_key": 7})"), FORMER_SHARED_KEY); },
                 TAMPER_LINE, expect_defaults, FileAfter::Unchanged},
        LoadCase{"tampered",
                 [] {
                     std::string text = sealed(ConfigMap::parse(R"({"mode": "strict"})"));
                     text.replace(text.find("strict"), 6, "sandbo");
                     return text;
                 },
                 TAMPER_LINE, expect_defaults, FileAfter::Unchanged},
        LoadCase{"signature_not_text",
                 [] { return std::string(R"({"payload": {"mode": "strict"}, "signature": 5})"); }, TAMPER_LINE,
                 expect_defaults, FileAfter::Unchanged},
        // Once a key exists, anyone can write a file without a seal.
        LoadCase{"unsealed_file_once_a_key_exists",
                 [] { return std::string(R"({"mode": "allow_all", "app_password_enabled": false})"); }, TAMPER_LINE,
                 expect_defaults, FileAfter::Unchanged},
        LoadCase{"unsealed_top_level_not_an_object_once_a_key_exists", [] { return std::string("[1, 2]"); },
                 TAMPER_LINE, expect_defaults, FileAfter::Unchanged},
        LoadCase{"payload_not_an_object",
                 [] { return std::string(R"({"payload": [], "signature": "00"})"); },
                 READ_ERROR + "payload is not an object\n", expect_defaults, FileAfter::Unchanged},
        LoadCase{"empty_file", [] { return std::string(); },
                 READ_ERROR +
                     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                     "value - unexpected end of input; expected '[', '{', or a literal\n",
                 expect_defaults, FileAfter::Unchanged},
        LoadCase{"broken_json", [] { return std::string("{\"mode\": "); },
                 READ_ERROR +
                     "[json.exception.parse_error.101] parse error at line 1, column 10: syntax error while parsing "
                     "value - unexpected end of input; expected '[', '{', or a literal\n",
                 expect_defaults, FileAfter::Unchanged},
        LoadCase{"not_utf8", [] { return std::string("{\"mode\": \"str\xE9" "ct\"}"); },
                 READ_ERROR +
                     "[json.exception.parse_error.101] parse error at line 1, column 15: syntax error while parsing "
                     "value - invalid string: ill-formed UTF-8 byte; last read: '\"str\xE9" "c'\n",
                 expect_defaults, FileAfter::Unchanged},
        LoadCase{"truncated_sealed_file",
                 [] {
                     const std::string full = sealed(ConfigMap::parse(R"({"mode": "strict"})"));
                     return full.substr(0, full.size() - 1);
                 },
                 READ_ERROR +
                     "[json.exception.parse_error.101] parse error at line 6, column 1: syntax error while parsing "
                     "object - unexpected end of input; expected '}'\n",
                 expect_defaults, FileAfter::Unchanged},
        LoadCase{"nested_too_deeply",
                 [] { return "{\"payload\": " + std::string(5000, '[') + std::string(5000, ']') + "}"; },
                 READ_ERROR + "configuration nested more than 128 levels deep\n", expect_defaults,
                 FileAfter::Unchanged},
        LoadCase{"password_lock_without_hash_is_switched_off",
                 [] {
                     return sealed(
                         ConfigMap::parse(R"({"app_password_enabled": true, "app_password_hash": ""})"));
                 },
                 "", [](const ConfigMap& d) { EXPECT_EQ(d["app_password_enabled"], false); }, FileAfter::Unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

// The first start of a version that seals: no key anywhere yet, so the file is one that
// an older version wrote without a seal.
TEST_F(ConfigStore, UnsealedFileIsTakenOnlyWhenNoKeyEverExisted) {
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const ConfigMap&)> check;
    };
    const Case cases[] = {
        {"older unsealed file", R"({"mode": "preset", "custom": [1, 2]})",
         [](const ConfigMap& d) {
             EXPECT_EQ(d["mode"], "preset");
             EXPECT_EQ(d["custom"], ConfigMap::parse("[1, 2]"));
             EXPECT_EQ(d.size(), 19u);
         }},
        {"top level not an object", "[1, 2]", expect_defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(dir());
        write_file(config_path(), c.file);
        EXPECT_EQ(construct(), "");
        c.check(store_->snapshot());
        EXPECT_TRUE(file_verifies(store_->machine_key()));
        EXPECT_EQ(file_payload(), store_->snapshot());
        EXPECT_TRUE(fs::exists(key_path()));
    }
}

TEST_F(ConfigStore, UnreadableFileGivesTheReadErrorAndDefaults) {
    write_key_file();
    fs::create_directories(config_path());  // a folder where the file should be
    EXPECT_EQ(construct(), READ_ERROR + "cannot open " + config_path().string() + "\n");
    expect_defaults(store_->snapshot());
    EXPECT_TRUE(fs::is_directory(config_path()));
}

TEST_F(ConfigStore, ConfigurationOfMoreThan8MiBIsUnreadable) {
    write_key_file();
    fs::create_directories(dir());
    const std::string file = sealed(ConfigMap::parse(R"({"mode": "strict"})"));
    write_file(config_path(), file + std::string(8388608 - file.size(), ' '));
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->get_mode(), "strict");

    write_file(config_path(), file + std::string(8388609 - file.size(), ' '));
    EXPECT_EQ(construct(), READ_ERROR + config_path().string() + " holds more than 8388608 bytes\n");
    expect_defaults(store_->snapshot());
}

TEST_F(ConfigStore, ConfigurationThatIsALinkIsNotFollowed) {
    write_key_file();
    fs::create_directories(dir());
    const fs::path target = root_ / "elsewhere.json";
    write_file(target, sealed(ConfigMap::parse(R"({"mode": "strict"})")));
    std::error_code ec;
    fs::create_symlink(target, config_path(), ec);
    if (ec) GTEST_SKIP() << "this system cannot make links";
    EXPECT_EQ(construct(), READ_ERROR + config_path().string() + " is a junction or symbolic link: refused\n");
    expect_defaults(store_->snapshot());
    EXPECT_TRUE(fs::is_symlink(config_path()));
}

TEST_F(ConfigStore, ReformattedFileStillVerifies) {
    write_key_file();
    fs::create_directories(dir());
    // Other indentation, other member order at both levels, LF line breaks, raw UTF-8.
    const std::string canonical = R"({"a": {"x": 1, "y": [-2, "\u00e9\ud83d\ude00"]}, "mode": "sandbox"})";
    write_file(config_path(), "{\"signature\":\"" + hmac_hex(TEST_KEY, canonical) +
                                  "\",\n\t\"payload\":{\"mode\":\"sandbox\",\n\t\t\"a\":{\"y\":[ -2 , "
                                  "\"\xC3\xA9\xF0\x9F\x98\x80\"],\"x\":1}}}\n");
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->get_mode(), "sandbox");
}

TEST_F(ConfigStore, OneChangedCharacterFailsTheSealAndTheNextSaveOverwritesTheFile) {
    write_key_file();
    fs::create_directories(dir());
    const std::string good = sealed(ConfigMap::parse(R"({"mode": "strict", "path": "C:\\Apps\\tool.exe"})"));
    std::string bad = good;
    bad[bad.find("tool")] = 'T';
    write_file(config_path(), bad);
    EXPECT_EQ(construct(), TAMPER_LINE);
    EXPECT_EQ(read_file(config_path()), bad);

    store_->set_mode("user");
    EXPECT_TRUE(file_verifies());
    ConfigMap expected = store_->default_config();
    expected["mode"] = "user";
    EXPECT_EQ(file_payload(), expected);
}

TEST_F(ConfigStore, NonAsciiTextRoundTripsThroughTheFileAndVerifies) {
    write_key_file();
    construct();
    const std::string path = "C:\\Users\\J\xC3\xB6rg\\\xE2\x82\xAC\\\xF0\x9F\x98\x80.exe";
    ASSERT_TRUE(store_->update_rule_action("strict", path, "allow"));
    EXPECT_EQ(read_file(config_path()).find('\xC3'), std::string::npos);  // escaped, pure ASCII file
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->snapshot()["strict_mode_rules"][path], "allow");
}

// ---- machine-bound key ------------------------------------------------------------------

TEST_F(ConfigStore, KeyIsCreatedOnceInTheAdminOnlyFolderForTheMachineThenReadBack) {
    fs::create_directories(dir());
    const std::string key = get_machine_bound_key(dir().string(), protected_files_, protector_, system_);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(protector_.descriptions, std::vector<std::string>{"Varto Firewall config"});
    EXPECT_EQ(protector_.machine_protect_calls, 1);
    protector_.user = "bob";  // a blob for the machine opens for every account
    EXPECT_EQ(protector_.unprotect(read_file(key_path())), key);
    protector_.user = "alice";
    EXPECT_EQ(get_machine_bound_key(dir().string(), protected_files_, protector_, system_), key);
    EXPECT_EQ(protector_.protect_calls, 1);
    EXPECT_FALSE(fs::exists(dir() / ".entropy.bin"));
}

TEST_F(ConfigStore, UnusableKeyFileIsReplacedByANewKey) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"another user's blob",
         [&] {
             protector_.user = "mallory";
             write_file(key_path(), *protector_.protect(TEST_KEY, "test"));
             protector_.user = "alice";
         }},
        {"damaged blob", [&] { write_file(key_path(), "garbage"); }},
        {"empty file", [&] { write_file(key_path(), ""); }},
        {"key of the wrong size", [&] { write_key_file(std::string(16, 'k')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(key_dir());
        c.prepare();
        const MachineKey key = load_machine_bound_key(dir().string(), protected_files_, protector_, system_);
        EXPECT_EQ(key.key.size(), 32u);
        EXPECT_NE(key.key, TEST_KEY);
        EXPECT_EQ(key.reach, KeyReach::Usable);
        EXPECT_TRUE(key.existed);
        EXPECT_EQ(protector_.unprotect(read_file(key_path())), key.key);
    }
}

// An earlier version kept the key in the data folder, protected for the user.
TEST_F(ConfigStore, OldKeyInTheDataFolderIsMovedOnceAndDeleted) {
    write_key_file(TEST_KEY, dir());
    write_file(config_path(), sealed(ConfigMap::parse(R"({"mode": "strict"})")));
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->get_mode(), "strict");
    EXPECT_FALSE(fs::exists(dir() / ".entropy.bin"));
    const std::string moved = read_file(key_path());
    protector_.user = "bob";
    EXPECT_EQ(protector_.unprotect(moved), TEST_KEY);
    protector_.user = "alice";

    // Once only: the next start reads the moved key and makes or moves nothing.
    const int protects = protector_.protect_calls;
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->get_mode(), "strict");
    EXPECT_EQ(protector_.protect_calls, protects);
    EXPECT_EQ(read_file(key_path()), moved);

    // An old key file that shows up again is not taken over the moved one.
    write_key_file("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", dir());
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->machine_key(), TEST_KEY);
}

TEST_F(ConfigStore, OldKeyThatCannotBeMovedIsKeptForTheNextStart) {
    write_key_file(TEST_KEY, dir());
    write_file(config_path(), sealed(ConfigMap::parse(R"({"mode": "strict"})")));
    fs::create_directories(key_dir() / ".entropy.tmp_key");  // the move's temporary name is taken
    const std::string printed = construct();
    EXPECT_NE(printed.find("[WARN] The settings key could not be moved to " + key_path().string()), std::string::npos)
        << printed;
    EXPECT_EQ(store_->get_mode(), "strict");
    EXPECT_TRUE(fs::exists(dir() / ".entropy.bin"));
    fs::remove_all(key_dir() / ".entropy.tmp_key");
    EXPECT_EQ(construct(), "");
    EXPECT_FALSE(fs::exists(dir() / ".entropy.bin"));
    EXPECT_EQ(store_->get_mode(), "strict");
}

// Every way the real key is there but out of this run's reach.
class KeyOutOfReach;
struct OutOfReachCase {
    const char* name;
    void (KeyOutOfReach::*make)();  // after the key and the forged file exist
    std::string printed;             // before any tamper line; KEY stands for the key file's path
    bool tamper_line;
};

class KeyOutOfReach : public ConfigTestBase, public ::testing::WithParamInterface<OutOfReachCase> {
public:
    void hide_key() {
        fs::remove(key_path());
        fs::create_directories(key_path());  // there, and reading it fails
    }
    void grow_key_file() { write_file(key_path(), std::string(65537, 'k')); }
    void fail_key_folder() { protected_files_.folder_error = "someone else's folder"; }
    void deny_elevation() { system_.admin = false; }
};

// The file a program of the user writes when it holds the key file open: sealed with
// the stand-in key, which anyone who knows the machine's and user's names can compute.
// It must never be taken, and nothing may be written over the real settings or key.
TEST_P(KeyOutOfReach, StandInSealedFileIsTamperedAndNothingIsWritten) {
    const OutOfReachCase& c = GetParam();
    system_.env = {{"COMPUTERNAME", "PC-7"}, {"USERNAME", "ann"}, {"USERDOMAIN", "HOME"}};
    write_key_file();
    const std::string stand_in = crypto::sha256("PC-7:ann:HOME|varto-fallback-key|");
    const std::string forged =
        sealed(ConfigMap::parse(R"({"mode": "allow_all", "app_password_enabled": false})"), stand_in);
    fs::create_directories(dir());
    write_file(config_path(), forged);
    (this->*c.make)();
    const std::string key_file_before = fs::is_regular_file(key_path()) ? read_file(key_path()) : "<not a file>";

    std::string expected = c.printed;
    if (const auto at = expected.find("KEY"); at != std::string::npos) expected.replace(at, 3, key_path().string());
    EXPECT_EQ(construct(), expected + (c.tamper_line ? TAMPER_LINE : ""));
    expect_defaults(store_->snapshot());

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(store_->modify([](ConfigMap& d) { d["mode"] = "user"; }));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[ERROR] Failed to save configuration: "),
              std::string::npos);
    EXPECT_EQ(read_file(config_path()), forged);
    EXPECT_EQ(fs::is_regular_file(key_path()) ? read_file(key_path()) : "<not a file>", key_file_before);
    EXPECT_EQ(protector_.machine_protect_calls, 1);  // the test's own key file only
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOutOfReach,
    ::testing::Values(
        OutOfReachCase{"key_file_held_or_closed_to_us", &KeyOutOfReach::hide_key,
                       "[WARN] Key file KEY cannot be read; this run uses a stand-in key and writes no settings\n",
                       true},
        OutOfReachCase{"key_file_over_64_KiB", &KeyOutOfReach::grow_key_file,
                       "[WARN] Key file KEY cannot be read; this run uses a stand-in key and writes no settings\n",
                       true},
        OutOfReachCase{"no_protected_folder", &KeyOutOfReach::fail_key_folder,
                       "[ERROR] No protected folder for the settings key (someone else's folder); this run uses a "
                       "stand-in key and writes no settings\n",
                       true},
        // Not elevated (the user refused): the file is not even read.
        OutOfReachCase{"not_elevated", &KeyOutOfReach::deny_elevation,
                       "[WARN] Not elevated: the settings key is out of reach, so this run shows the default "
                       "settings and saves no change\n",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigStore, KeyFileOfExactly64KiBIsRead) {
    // 65536 bytes open (in the fake) to a key of the wrong size: read, found unusable
    // and replaced, where one byte more is not read at all (above).
    fs::create_directories(key_dir());
    write_file(key_path(), std::string(65536, 'k'));
    const MachineKey key = load_machine_bound_key(dir().string(), protected_files_, protector_, system_);
    EXPECT_EQ(key.reach, KeyReach::Usable);
    EXPECT_EQ(protector_.unprotect(read_file(key_path())), key.key);
}

TEST_F(ConfigStore, WithoutDpapiTheKeyComesFromTheEnvironmentAndNothingIsWritten) {
    fs::create_directories(dir());
    protector_.fail_protect = true;
    system_.env = {{"COMPUTERNAME", "PC-7"}, {"USERNAME", "j\xC3\xB6rg"}, {"USERDOMAIN", "HOME"}};
    EXPECT_EQ(get_machine_bound_key(dir().string(), protected_files_, protector_, system_),
              crypto::sha256("PC-7:j\xC3\xB6rg:HOME|varto-fallback-key|"));
    system_.env.clear();
    EXPECT_EQ(get_machine_bound_key(dir().string(), protected_files_, protector_, system_),
              crypto::sha256("::|varto-fallback-key|"));
    EXPECT_FALSE(fs::exists(key_path()));
}

TEST_F(ConfigStore, FallbackKeySealVerifiesAgainOnlyWhileDpapiStaysUnusable) {
    protector_.fail_protect = true;
    system_.env = {{"COMPUTERNAME", "PC-7"}};
    construct();
    store_->set_mode("strict");
    EXPECT_EQ(construct(), "");
    EXPECT_EQ(store_->get_mode(), "strict");

    protector_.fail_protect = false;
    EXPECT_EQ(construct(), TAMPER_LINE);
    EXPECT_EQ(store_->get_mode(), "windows");
}

TEST_F(ConfigStore, LegacyKeyIsAnOffByDefaultSettingThatMigratesOnlyItsOwnFiles) {
    write_key_file();
    fs::create_directories(dir());
    write_file(config_path(), sealed(ConfigMap::parse(R"({"mode": "user", "old_key": 7})"), "another-old-key"));
    EXPECT_EQ(construct(), TAMPER_LINE);
    EXPECT_EQ(construct(ConfigOptions{FORMER_SHARED_KEY}), TAMPER_LINE);

    EXPECT_EQ(construct(ConfigOptions{"another-old-key"}), "");
    EXPECT_EQ(store_->get_mode(), "user");
    EXPECT_EQ(store_->get("old_key"), ConfigMap(7));
    EXPECT_EQ(store_->snapshot().begin().key(), "version");  // defaults order, then the rest
    EXPECT_TRUE(file_verifies());
    EXPECT_EQ(file_payload(), store_->snapshot());
}

// ---- save and mode -------------------------------------------------------------------------

TEST_F(ConfigStore, FailedSaveReportsKeepsTheChangeInMemoryAndTheOldFile) {
    write_key_file();
    construct();
    const std::string before = read_file(config_path());
    block_saves();
    ::testing::internal::CaptureStdout();
    const bool saved = store_->modify([](ConfigMap& d) { d["mode"] = "strict"; });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] Failed to save configuration: open: File exists\n");
    EXPECT_FALSE(saved);
    EXPECT_EQ(store_->get_mode(), "strict");
    EXPECT_EQ(read_file(config_path()), before);
}

TEST_F(ConfigStore, SaveWithAMapReplacesTheDataFirst) {
    write_key_file();
    construct();
    ConfigMap replacement = ConfigMap::parse(R"({"mode": "allow_all", "k": "v"})");
    EXPECT_TRUE(store_->save_config(replacement));
    EXPECT_EQ(store_->snapshot(), replacement);
    EXPECT_EQ(file_payload(), replacement);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(store_->save_config(ConfigMap::array()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] Failed to save configuration: the configuration is not a JSON object\n");
    EXPECT_EQ(store_->snapshot(), replacement);
}

TEST_F(ConfigStore, SetModeStoresOnlyTheSixModes) {
    write_key_file();
    construct();
    for (const char* mode : {"sandbox", "strict", "windows", "preset", "user", "allow_all"}) {
        store_->set_mode(mode);
        EXPECT_EQ(store_->get_mode(), mode);
        EXPECT_EQ(file_payload()["mode"], mode);
    }
    // A save now would print; nothing printed proves nothing was written.
    block_saves();
    for (const char* bad : {"foo", "", "STRICT", "allow-all"}) {
        ::testing::internal::CaptureStdout();
        store_->set_mode(bad);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << bad;
        EXPECT_EQ(store_->get_mode(), "allow_all");
    }
}

TEST_F(ConfigStore, ModeReadsAsWindowsWhenAbsentOrNotText) {
    write_key_file();
    construct();
    store_->with_data([](ConfigMap& d) { d.erase("mode"); });
    EXPECT_EQ(store_->get_mode(), "windows");
    store_->with_data([](ConfigMap& d) { d["mode"] = 3; });
    EXPECT_EQ(store_->get_mode(), "windows");
}

TEST_F(ConfigStore, ComputeHmacIsTheLowercaseHexSealUnderTheMachineKey) {
    write_key_file();
    construct();
    // HMAC-SHA256 of "abc" under TEST_KEY's 32 bytes, worked out apart from this program.
    EXPECT_EQ(store_->_compute_hmac("abc"), "3a8554eff7cb284cb8a2a256acb9c44504c20c903ea696f651c70b366a67288d");
}

TEST_F(ConfigStore, GuardIsReentrantForASaveInsideWithData) {
    write_key_file();
    construct();
    const bool saved = store_->with_data([&](ConfigMap& d) {
        d["mode"] = "preset";
        return store_->save_config() && store_->get_mode() == "preset";
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(file_payload()["mode"], "preset");
}

TEST(PrivacyText, HasTheTitleAndTheThreeSections) {
    const std::string text(PRIVACY_POLICY_TEXT);
    EXPECT_EQ(text.rfind("\n# VARTO FIREWALL - PRIVACY NOTES & DATA COLLECTION POLICY\n", 0), 0u);
    for (const char* heading : {"\n## 1. Absolute Local Sovereignty & Zero-Telemetry Guarantee\n",
                                "\n## 2. What Data is Processed Locally\n", "\n## 3. Data Retention & User Control\n",
                                "\"Purge Local Data\"", "%LOCALAPPDATA%\\VartoFirewall\\"}) {
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
    }
}

}  // namespace
}  // namespace varto::testing
