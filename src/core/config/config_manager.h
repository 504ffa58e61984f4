// The configuration store: one sealed JSON file in the per-user data folder, kept
// in memory as one ordered map and written back whole on every change.
//
// Guard against concurrent use
// ----------------------------
// The one store is shared by the window thread, the monitor's poll thread, mode
// workers and short workers. Every access to the live map goes through one lock:
//
//   * `snapshot()`, `get(key)`, `get_mode()`: copies taken under the lock. A reader on
//     another thread walks its copy, never the live map.
//   * `with_data(fn)`: runs fn(ConfigMap&) on the live map under the lock and returns
//     what fn returns; nothing is saved. Use it for reads that need several keys at
//     once or for changes that are saved later in the same step (call
//     `save_config()` from inside fn: the lock is re-entrant on the same thread).
//   * `modify(fn)`: runs fn(ConfigMap&) and then saves, both under the lock, so the
//     change and its save are one step; returns the save's result.
//   * `save_config()` and every operation of this class take the same lock, so two
//     saves never overlap (they share one temporary file name).
//
// fn must not keep references into the map after it returns, must not block on
// another thread that may itself need the store, and should be short: readers wait
// for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/seal_constants.h"
#include "platform/dpapi.h"
#include "platform/platform.h"
#include "platform/protected_files.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace varto {

// JSON objects keep their members in insertion order (file order; new keys at the
// end): listings and mode batches walk maps in this order.
using ConfigMap = nlohmann::ordered_json;

inline constexpr std::string_view APP_NAME = "Varto Firewall";
inline constexpr std::string_view APP_VERSION = "2.4.0-Enterprise";
inline constexpr std::string_view REGISTRY_RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view REGISTRY_APP_NAME = "VartoFirewall";
// Shown by the privacy view after trimming its leading and trailing blank lines.
extern const std::string_view PRIVACY_POLICY_TEXT;

inline constexpr std::string_view CONFIG_FILE_NAME = "firewall_config.json";
inline constexpr std::string_view CONFIG_TEMP_FILE_NAME = "firewall_config.tmp_cfg";
inline constexpr std::string_view KEY_FILE_NAME = ".entropy.bin";
inline constexpr std::string_view LEGACY_DATA_FOLDER_NAME = "PelmorFirewall";

// The six modes `set_mode` accepts.
inline constexpr std::string_view VALID_MODES[] = {"sandbox", "strict", "windows", "preset", "user", "allow_all"};

// One stored verdict as the rules table and the overview counts see it.
struct DecisionRecord {
    std::string name;        // file name of `path`, "Unknown", or the checklist record's name
    std::string path;        // as stored
    std::string mode;        // "strict", "windows" or "preset"
    std::string mode_label;  // "Strict", "Windows" or "Preset"
    std::string action;      // "ALLOWED" or "BLOCKED"
    std::string source;      // "Prompt Decision", "Preset Rule" or "Checklist"

    bool operator==(const DecisionRecord&) const = default;
};

struct ConfigOptions {
    // HMAC key of files written by an older version; files sealed with it are accepted
    // once and re-sealed with the machine-bound key. Empty (the default): no file is
    // accepted as legacy, and one sealed with any other key loads as tampered.
    std::string legacy_seal_key;
};

// Thrown by the constructor only, when the data folder cannot be created; the
// program's entry turns it into the crash log.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The seal key lives where only elevated code reads it: ".entropy.bin" in the
// admin-only folder KEY_FOLDER_NAME of ProtectedFiles, DPAPI-protected for the machine.
// Earlier versions kept it in the data folder, protected for the user; that file is
// moved to the admin-only folder once and deleted.
inline constexpr std::string_view KEY_FOLDER_NAME = "Keys";

// Most bytes read of each file in the data folder; a larger file is unreadable. The
// configuration holds tens of keys and a few maps of paths (thousands of decisions stay
// far below this); a key file holds one DPAPI blob of a few hundred bytes.
inline constexpr std::size_t CONFIG_FILE_SIZE_LIMIT = 8u << 20;
inline constexpr std::size_t KEY_FILE_SIZE_LIMIT = 64u << 10;

enum class KeyReach {
    Usable,
    // The real key is out of this run's reach: `key` is a stand-in that nothing is
    // verified with, and the store writes nothing, so that the settings sealed with the
    // real key are still there when it can be read again.
    NotElevated,  // only elevated code may read the key
    Unreadable,   // the key file is there but cannot be read, or no usable key can be kept
};
struct MachineKey {
    std::string key;  // 32 bytes
    KeyReach reach = KeyReach::Usable;
    // A key existed before this run (in the admin-only folder, or in the data folder
    // before the move). From then on a configuration without a seal is not taken.
    bool existed = false;
};
// Finds, moves or makes the key as described above. `data_dir` is the data folder (a
// UTF-8 path). When DPAPI cannot be used and no key ever existed, the key is derived
// from the environment for this run and nothing is written.
MachineKey load_machine_bound_key(const std::string& data_dir, ProtectedFiles& protected_files,
                                  DataProtector& protector, SystemInfo& system);
// Its key alone.
std::string get_machine_bound_key(const std::string& data_dir, ProtectedFiles& protected_files,
                                  DataProtector& protector, SystemInfo& system);

// UTF-8 text path -> filesystem path (non-ASCII safe on Windows too), and back.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

class ConfigManager {
public:
    // Works out and creates the data folder (copying the legacy folder first when
    // only that exists), gets the machine-bound key and loads the configuration.
    // Throws ConfigError when the data folder cannot be created.
    explicit ConfigManager(Platform& platform, ConfigOptions options = {});
    ConfigManager(SystemInfo& system, Registry& registry, DataProtector& protector, ProtectedFiles& protected_files,
                  ConfigOptions options = {});

    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // --- files and key -----------------------------------------------------------
    const std::string& config_dir() const { return config_dir_; }    // UTF-8 text path
    const std::string& config_file() const { return config_file_; }  // UTF-8 text path
    std::filesystem::path config_dir_path() const { return path_from_utf8(config_dir_); }
    const std::string& machine_key() const { return machine_key_; }  // 32 bytes
    const ConfigMap& default_config() const { return default_config_; }

    // --- the live map (see the guard above) ----------------------------------------
    ConfigMap snapshot() const;
    // A copy of one top-level value; empty when the key is absent.
    std::optional<ConfigMap> get(const std::string& key) const;
    ConfigMap get(const std::string& key, ConfigMap fallback) const;

    template <typename Fn>
    std::invoke_result_t<Fn, ConfigMap&> with_data(Fn&& fn) {
        // A step that only reads is no change, also when called on a store it could change.
        if constexpr (std::is_invocable_v<Fn, const ConfigMap&>) {
            return std::as_const(*this).with_data(std::forward<Fn>(fn));
        } else {
            const auto lock = lock_for_change();
            return std::forward<Fn>(fn)(data_);
        }
    }
    template <typename Fn>
    std::invoke_result_t<Fn, const ConfigMap&> with_data(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(std::as_const(data_));
    }
    template <typename Fn>
    bool modify(Fn&& fn) {
        const auto lock = lock_for_change();
        std::forward<Fn>(fn)(data_);
        return save_locked();
    }

    // Counts the steps that could have changed the live map. A reader that worked
    // something out from the map reads this first, under no lock, and works it out again
    // when the count moved: a change it missed then shows up at its next look.
    std::uint64_t changes() const { return changes_.load(); }

    // Seals and writes the live map; with a map, that map first replaces it.
    bool save_config();
    bool save_config(ConfigMap replacement);

    // Lowercase hex HMAC-SHA-256 of `text` under the machine-bound key.
    std::string _compute_hmac(std::string_view text) const;

    std::string get_mode() const;
    // Stores and saves one of VALID_MODES; anything else is ignored silently.
    void set_mode(const std::string& mode);

    // --- decisions ------------------------------------------------------------------
    std::vector<DecisionRecord> get_all_user_decisions() const;
    // mode: "all", "strict", "windows", "preset", "user" or "user_legacy";
    // new_action: "allow" or "block" in any letter case.
    bool update_rule_action(const std::string& mode, const std::string& path, const std::string& new_action);
    // True when something was removed.
    bool delete_rule(const std::string& mode, const std::string& path);

    // --- start with Windows -----------------------------------------------------------
    bool is_startup_enabled() const;
    // `command_line` defaults to the program's own path in double quotes, a blank and
    // "--startup". True when the registry was changed.
    bool set_startup(bool enable, std::optional<std::string> command_line = std::nullopt);

private:
    // The lock of every step that may change the live map; each counts as a change.
    std::unique_lock<std::recursive_mutex> lock_for_change();
    ConfigMap load_config();
    bool save_locked();
    void update_rule_action_locked(const std::string& mode, const std::string& path, const std::string& verdict);

    SystemInfo& system_;
    Registry& registry_;
    DataProtector& protector_;
    ProtectedFiles& protected_files_;
    ConfigOptions options_;

    std::string config_dir_;
    std::string config_file_;
    std::string temp_file_;
    std::string machine_key_;
    KeyReach key_reach_ = KeyReach::Usable;  // out of reach: no file is verified or written
    bool key_existed_ = false;               // a configuration without a seal is tampered
    ConfigMap default_config_;

    mutable std::recursive_mutex mutex_;
    ConfigMap data_;
    std::atomic<std::uint64_t> changes_{0};
};

}  // namespace varto
