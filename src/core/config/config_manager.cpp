#include "core/config/config_manager.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/config/config_json.h"
#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MACHINE_KEY_SIZE = 32;
constexpr const char* KEY_TEMP_FILE_NAME = ".entropy.tmp_key";
constexpr const char* TAMPER_ALERT = "[SECURITY ALERT] Configuration file tampering detected! Signature mismatch.";

ConfigMap make_defaults() {
    ConfigMap d = ConfigMap::object();
    d["version"] = std::string(APP_VERSION);
    d["mode"] = "windows";
    d["start_on_boot"] = true;
    d["minimize_to_tray"] = true;
    d["tamper_defense_active"] = true;
    d["block_suspicious_ports"] = true;
    d["detect_port_scans"] = true;
    d["strict_mode_rules"] = ConfigMap::object();
    d["windows_mode_rules"] = ConfigMap::object();
    d["user_mode_rules"] = ConfigMap::object();
    d["user_mode_allowed_apps"] = ConfigMap::object();
    d["preset_rules"] = ConfigMap::object();
    d["blocked_domains"] = ConfigMap::array();
    d["blocked_keywords"] = ConfigMap::array();
    d["app_password_enabled"] = false;
    d["app_password_hash"] = "";
    d["custom_rules"] = ConfigMap::array();
    d["stats"] = {{"total_monitored", 0}, {"inbound_blocked", 0}, {"outbound_blocked", 0}, {"threats_neutralized", 0}};
    return d;
}

std::string text_or_empty(const ConfigMap& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The member `key` of `data` when it is an object; null otherwise (absent, or a
// hand-edited value of another kind, which counts as an empty map).
const ConfigMap* object_at(const ConfigMap& data, const char* key) {
    if (!data.is_object()) return nullptr;
    const auto it = data.find(key);
    return it != data.end() && it->is_object() ? &*it : nullptr;
}
ConfigMap* object_at(ConfigMap& data, const char* key) {
    return const_cast<ConfigMap*>(object_at(std::as_const(data), key));
}

// The map `key`, created empty when absent (or not a map).
ConfigMap& object_created(ConfigMap& data, const char* key) {
    ConfigMap& slot = data[key];
    if (!slot.is_object()) slot = ConfigMap::object();
    return slot;
}

const char* action_of_verdict(const ConfigMap& verdict) {
    return verdict.is_string() && ascii_lower(verdict.get_ref<const std::string&>()) == "allow" ? "ALLOWED" : "BLOCKED";
}

std::string name_of_path(const std::string& path) {
    return path.empty() ? std::string("Unknown") : winpath::file_name(path);
}

// The first key equal to `path` without regard to letter case gets the verdict;
// otherwise a new entry under `path` as passed.
void store_verdict(ConfigMap& map, const std::string& path, const std::string& verdict) {
    const std::string wanted = winpath::lower(path);
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (winpath::lower(it.key()) == wanted) {
            it.value() = verdict;
            return;
        }
    }
    map[path] = verdict;
}

void tick_checklist(ConfigMap& data, const std::string& path, bool allowed) {
    ConfigMap* apps = object_at(data, "user_mode_allowed_apps");
    if (!apps) return;
    const std::string wanted = winpath::lower(path);
    for (auto& record : *apps) {
        if (!record.is_object()) continue;
        const auto it = record.find("path");
        if (winpath::lower(it != record.end() ? text_or_empty(*it) : std::string()) == wanted) {
            record["allowed"] = allowed;
            return;
        }
    }
}

std::size_t erase_matching_keys(ConfigMap* map, const std::string& lower_path) {
    if (!map) return 0;
    std::vector<std::string> doomed;
    for (auto it = map->begin(); it != map->end(); ++it) {
        if (winpath::lower(it.key()) == lower_path) doomed.push_back(it.key());
    }
    for (const auto& key : doomed) map->erase(key);
    return doomed.size();
}

std::size_t erase_matching_records(ConfigMap* apps, const std::string& lower_path) {
    if (!apps) return 0;
    std::vector<std::string> doomed;
    for (auto it = apps->begin(); it != apps->end(); ++it) {
        const ConfigMap& record = it.value();
        std::string path;
        if (record.is_object()) {
            const auto p = record.find("path");
            if (p != record.end()) path = text_or_empty(*p);
        }
        if (winpath::lower(path) == lower_path) doomed.push_back(it.key());
    }
    for (const auto& key : doomed) apps->erase(key);
    return doomed.size();
}

// The stand-in key for a run in which the key file cannot be used; nothing is written.
std::string environment_key(SystemInfo& system) {
    std::string material = system.get_env("COMPUTERNAME").value_or("") + ":" + system.get_env("USERNAME").value_or("") +
                           ":" + system.get_env("USERDOMAIN").value_or("");
    material += FALLBACK_KEY_SUFFIX;
    return crypto::sha256(material);
}

}  // namespace

fs::path path_from_utf8(const std::string& text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string get_machine_bound_key(const std::string& data_dir, ProtectedFiles& protected_files,
                                  DataProtector& protector, SystemInfo& system) {
    return load_machine_bound_key(data_dir, protected_files, protector, system).key;
}

namespace {

// A key file of either place: its blob, or why there is none.
struct KeyFileRead {
    std::optional<std::string> blob;
    bool present = false;
};
KeyFileRead read_key_file(const std::string& path) {
    KeyFileRead result;
    result.present = files::exists(path);
    if (result.present) result.blob = files::read_unlinked(path, KEY_FILE_SIZE_LIMIT).bytes;
    return result;
}

std::optional<std::string> open_key(DataProtector& protector, const std::string& blob) {
    // A blob that opens to anything but a key of the right size is as unusable as one
    // that does not open.
    auto plain = protector.unprotect(blob);
    if (plain && plain->size() == MACHINE_KEY_SIZE) return plain;
    return std::nullopt;
}

MachineKey stand_in(SystemInfo& system, KeyReach reach, const std::string& why) {
    diagnostics::print_line(why);
    return {environment_key(system), reach, true};
}

}  // namespace

MachineKey load_machine_bound_key(const std::string& data_dir, ProtectedFiles& protected_files,
                                  DataProtector& protector, SystemInfo& system) {
    if (!system.is_user_an_admin()) {
        return stand_in(system, KeyReach::NotElevated,
                        "[WARN] Not elevated: the settings key is out of reach, so this run shows the default "
                        "settings and saves no change");
    }
    const FolderResult folder = protected_files.own_folder(std::string(KEY_FOLDER_NAME));
    if (!folder.path) {
        return stand_in(system, KeyReach::Unreadable,
                        "[ERROR] No protected folder for the settings key (" + folder.error +
                            "); this run uses a stand-in key and writes no settings");
    }
    const fs::path key_folder = path_from_utf8(*folder.path);
    const std::string key_file = path_to_utf8(key_folder / KEY_FILE_NAME);
    const std::string old_key_file = path_to_utf8(path_from_utf8(data_dir) / KEY_FILE_NAME);
    const auto unreadable = [&](const std::string& path) {
        // One that is there but cannot be read now (held open by another program, a
        // link, too large) may well be readable next time: replacing it would cost the
        // user every sealed setting.
        return stand_in(system, KeyReach::Unreadable,
                        "[WARN] Key file " + path + " cannot be read; this run uses a stand-in key and writes no settings");
    };
    const auto keep = [&](const std::string& plain) {
        const auto blob = protector.protect_for_machine(plain, std::string(DPAPI_KEY_DESCRIPTION));
        if (!blob) return false;
        // Replaced whole, so that a crash cannot leave a torn key file behind.
        return !files::atomic_replace(key_file, path_to_utf8(key_folder / KEY_TEMP_FILE_NAME), *blob).has_value();
    };

    bool existed = false;
    if (const KeyFileRead current = read_key_file(key_file); current.present) {
        if (!current.blob) return unreadable(key_file);
        if (auto plain = open_key(protector, *current.blob)) return {std::move(*plain), KeyReach::Usable, true};
        existed = true;
    } else if (const KeyFileRead old = read_key_file(old_key_file); old.present) {
        if (!old.blob) return unreadable(old_key_file);
        existed = true;
        if (auto plain = open_key(protector, *old.blob)) {
            if (!keep(*plain)) {
                // Kept where it was, to be moved at the next start.
                diagnostics::print_line("[WARN] The settings key could not be moved to " + key_file);
            } else if (const auto error = files::remove_file(old_key_file)) {
                diagnostics::print_line("[WARN] The old settings key could not be deleted: " + *error);
            }
            return {std::move(*plain), KeyReach::Usable, true};
        }
    }

    if (const auto fresh = crypto::random_bytes(MACHINE_KEY_SIZE); fresh && fresh->size() == MACHINE_KEY_SIZE) {
        if (keep(*fresh)) return {*fresh, KeyReach::Usable, existed};
    }
    if (existed) {
        return stand_in(system, KeyReach::Unreadable,
                        "[ERROR] The settings key cannot be replaced; this run uses a stand-in key and writes no settings");
    }
    // DPAPI unusable before any key was made: a key for this run only, nothing written.
    return {environment_key(system)};
}

ConfigManager::ConfigManager(Platform& platform, ConfigOptions options)
    : ConfigManager(platform.system, platform.registry, platform.protector, platform.protected_files,
                    std::move(options)) {}

ConfigManager::ConfigManager(SystemInfo& system, Registry& registry, DataProtector& protector,
                             ProtectedFiles& protected_files, ConfigOptions options)
    : system_(system),
      registry_(registry),
      protector_(protector),
      protected_files_(protected_files),
      options_(std::move(options)) {
    config_dir_ = system_.data_dir();
    const fs::path dir = path_from_utf8(config_dir_);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        const fs::path legacy = dir.parent_path() / LEGACY_DATA_FOLDER_NAME;
        if (fs::is_directory(legacy, ec)) {
            // A failed copy is ignored on purpose: whatever was copied stays. Links in
            // the older folder are left out: the user's programs can place them there.
            (void)files::copy_folder(path_to_utf8(legacy), config_dir_);
        }
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        throw ConfigError("cannot create the data folder " + config_dir_ + (ec ? ": " + ec.message() : std::string()));
    }
    config_file_ = path_to_utf8(dir / CONFIG_FILE_NAME);
    temp_file_ = path_to_utf8(dir / CONFIG_TEMP_FILE_NAME);

    MachineKey key = load_machine_bound_key(config_dir_, protected_files_, protector_, system_);
    machine_key_ = std::move(key.key);
    key_reach_ = key.reach;
    key_existed_ = key.existed;
    default_config_ = make_defaults();

    const auto lock = lock_for_change();
    data_ = load_config();
}

ConfigMap ConfigManager::load_config() {
    const bool present = files::exists(config_file_);
    // Without the real key nothing can be verified: a file there is taken for tampered
    // and the defaults are used; a run that is not elevated does not even read it.
    if (key_reach_ == KeyReach::NotElevated) return default_config_;
    if (key_reach_ == KeyReach::Unreadable) {
        if (present) diagnostics::print_line(TAMPER_ALERT);
        return default_config_;
    }
    if (!present) {
        data_ = default_config_;
        save_locked();
        return data_;
    }
    try {
        const files::BoundedRead read = files::read_unlinked(config_file_, CONFIG_FILE_SIZE_LIMIT);
        if (read.link) throw config_json::JsonError(config_file_ + " is a junction or symbolic link: refused");
        if (read.too_large) {
            throw config_json::JsonError(config_file_ + " holds more than " + std::to_string(CONFIG_FILE_SIZE_LIMIT) +
                                         " bytes");
        }
        if (!read.bytes) throw config_json::JsonError("cannot open " + config_file_);
        const ConfigMap top = config_json::parse(*read.bytes);

        if (top.is_object() && top.contains("payload") && top.contains("signature")) {
            const ConfigMap& payload = top["payload"];
            if (!payload.is_object()) throw config_json::JsonError("payload is not an object");
            const std::string canonical = config_json::canonical_text(payload);
            const ConfigMap& signature = top["signature"];
            const std::string signature_text = text_or_empty(signature);

            ConfigMap result;
            if (signature.is_string() && crypto::constant_time_equals(signature_text, _compute_hmac(canonical))) {
                result = payload;
            } else if (signature.is_string() && !options_.legacy_seal_key.empty() &&
                       crypto::constant_time_equals(
                           signature_text, to_hex(crypto::hmac_sha256(options_.legacy_seal_key, canonical)))) {
                // Re-seal at once with the machine-bound key.
                result = default_config_;
                for (const auto& [key, value] : payload.items()) result[key] = value;
                data_ = result;
                save_locked();
            } else {
                diagnostics::print_line(TAMPER_ALERT);
                return default_config_;
            }
            for (const auto& [key, value] : default_config_.items()) {
                if (!result.contains(key)) result[key] = value;
            }
            if (text_or_empty(result["app_password_hash"]).empty()) result["app_password_enabled"] = false;
            return result;
        }

        // A file without a seal is taken only before any key existed: it is the file of
        // a version that did not seal. Once a key exists, anyone can write such a file.
        if (key_existed_) {
            diagnostics::print_line(TAMPER_ALERT);
            return default_config_;
        }
        // Its members over the defaults, sealed now.
        ConfigMap result = default_config_;
        if (top.is_object()) {
            for (const auto& [key, value] : top.items()) result[key] = value;
        }
        data_ = result;
        save_locked();
        return result;
    } catch (const std::exception& e) {
        diagnostics::print_line(std::string("[ERROR] Failed to read configuration: ") + e.what());
        return default_config_;
    }
}

std::unique_lock<std::recursive_mutex> ConfigManager::lock_for_change() {
    std::unique_lock lock(mutex_);
    changes_.fetch_add(1);
    return lock;
}

bool ConfigManager::save_locked() {
    try {
        if (key_reach_ == KeyReach::NotElevated) {
            throw std::runtime_error("not elevated: the settings key is out of reach, nothing is written");
        }
        if (key_reach_ == KeyReach::Unreadable) {
            throw std::runtime_error("the key file cannot be read; nothing is written until it can");
        }
        if (!data_.is_object()) throw config_json::JsonError("the configuration is not a JSON object");
        const std::string signature = _compute_hmac(config_json::canonical_text(data_));
        const std::string text = config_json::sealed_file_text(data_, signature);
        if (const auto error = files::atomic_replace(config_file_, temp_file_, text)) {
            throw std::runtime_error(*error);
        }
        return true;
    } catch (const std::exception& e) {
        diagnostics::print_line(std::string("[ERROR] Failed to save configuration: ") + e.what());
        return false;
    }
}

bool ConfigManager::save_config() {
    std::lock_guard lock(mutex_);
    return save_locked();
}

bool ConfigManager::save_config(ConfigMap replacement) {
    const auto lock = lock_for_change();
    if (!replacement.is_object()) {
        diagnostics::print_line("[ERROR] Failed to save configuration: the configuration is not a JSON object");
        return false;
    }
    data_ = std::move(replacement);
    return save_locked();
}

std::string ConfigManager::_compute_hmac(std::string_view text) const {
    return to_hex(crypto::hmac_sha256(machine_key_, text));
}

ConfigMap ConfigManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::optional<ConfigMap> ConfigManager::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!data_.is_object()) return std::nullopt;
    const auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

ConfigMap ConfigManager::get(const std::string& key, ConfigMap fallback) const {
    auto value = get(key);
    return value ? std::move(*value) : std::move(fallback);
}

std::string ConfigManager::get_mode() const {
    std::lock_guard lock(mutex_);
    const auto it = data_.is_object() ? data_.find("mode") : data_.end();
    // A hand-edited mode that is not text reads as the default mode.
    return it != data_.end() && it->is_string() ? it->get<std::string>() : std::string("windows");
}

void ConfigManager::set_mode(const std::string& mode) {
    for (const auto valid : VALID_MODES) {
        if (mode == valid) {
            modify([&](ConfigMap& data) { data["mode"] = mode; });
            return;
        }
    }
}

std::vector<DecisionRecord> ConfigManager::get_all_user_decisions() const {
    std::lock_guard lock(mutex_);
    std::vector<DecisionRecord> records;
    const auto add_map = [&](const ConfigMap* map, const char* mode, const char* label, const char* source) {
        if (!map) return;
        for (auto it = map->begin(); it != map->end(); ++it) {
            records.push_back({name_of_path(it.key()), it.key(), mode, label, action_of_verdict(it.value()), source});
        }
    };
    add_map(object_at(data_, "strict_mode_rules"), "strict", "Strict", "Prompt Decision");
    add_map(object_at(data_, "windows_mode_rules"), "windows", "Windows", "Prompt Decision");

    // The older user-mode store first; preset verdicts win and keep its order. The maps
    // keep their insertion order and look keys up one by one, so the merge indexes the
    // rows itself: thousands of decisions are listed at each keystroke of a search.
    const std::size_t first_preset = records.size();
    std::unordered_map<std::string, std::size_t> preset_row;
    const auto add_preset = [&](const ConfigMap* map) {
        if (!map) return;
        for (auto it = map->begin(); it != map->end(); ++it) {
            const auto [row, added] = preset_row.try_emplace(it.key(), records.size());
            if (added) {
                records.push_back({name_of_path(it.key()), it.key(), "preset", "Preset", action_of_verdict(it.value()),
                                   "Preset Rule"});
            } else {
                records[row->second].action = action_of_verdict(it.value());
            }
        }
    };
    add_preset(object_at(data_, "user_mode_rules"));
    add_preset(object_at(data_, "preset_rules"));

    std::unordered_set<std::string> listed;
    for (std::size_t i = first_preset; i < records.size(); ++i) listed.insert(winpath::lower(records[i].path));
    if (const ConfigMap* apps = object_at(data_, "user_mode_allowed_apps")) {
        for (const auto& record : *apps) {
            if (!record.is_object()) continue;
            const std::string path = record.contains("path") ? text_or_empty(record["path"]) : std::string();
            if (path.empty()) continue;
            if (listed.count(winpath::lower(path)) != 0) continue;
            std::string name = record.contains("name") ? text_or_empty(record["name"]) : std::string();
            if (name.empty()) name = name_of_path(path);
            const bool allowed = record.contains("allowed") && record["allowed"].is_boolean() && record["allowed"].get<bool>();
            records.push_back({name, path, "preset", "Preset", allowed ? "ALLOWED" : "BLOCKED", "Checklist"});
        }
    }
    return records;
}

void ConfigManager::update_rule_action_locked(const std::string& mode, const std::string& path,
                                              const std::string& verdict) {
    if (mode == "strict") {
        store_verdict(object_created(data_, "strict_mode_rules"), path, verdict);
    } else if (mode == "windows") {
        store_verdict(object_created(data_, "windows_mode_rules"), path, verdict);
    } else if (mode == "preset" || mode == "user") {
        store_verdict(object_created(data_, "preset_rules"), path, verdict);
        store_verdict(object_created(data_, "user_mode_rules"), path, verdict);
        tick_checklist(data_, path, verdict == "allow");
    } else if (mode == "user_legacy") {
        store_verdict(object_created(data_, "user_mode_rules"), path, verdict);
        tick_checklist(data_, path, verdict == "allow");
    }
}

bool ConfigManager::update_rule_action(const std::string& mode, const std::string& path, const std::string& new_action) {
    const std::string verdict = ascii_lower(new_action);
    // Only the two verdicts are ever stored; anything else is refused, not kept.
    if (verdict != "allow" && verdict != "block") return false;
    if (mode == "all") {
        update_rule_action("preset", path, verdict);
        update_rule_action("windows", path, verdict);
        update_rule_action("strict", path, verdict);
        return true;
    }
    if (mode != "strict" && mode != "windows" && mode != "preset" && mode != "user" && mode != "user_legacy") {
        return false;
    }
    return modify([&](ConfigMap&) { update_rule_action_locked(mode, path, verdict); });
}

bool ConfigManager::delete_rule(const std::string& mode, const std::string& path) {
    const bool all = mode == "all";
    const bool preset = mode == "preset" || mode == "user";
    const bool legacy = mode == "user_legacy";
    const std::string wanted = winpath::lower(path);

    const auto lock = lock_for_change();
    std::size_t removed = 0;
    if (all || mode == "strict") removed += erase_matching_keys(object_at(data_, "strict_mode_rules"), wanted);
    if (all || mode == "windows") removed += erase_matching_keys(object_at(data_, "windows_mode_rules"), wanted);
    if (all || preset) removed += erase_matching_keys(object_at(data_, "preset_rules"), wanted);
    if (all || preset || legacy) {
        removed += erase_matching_keys(object_at(data_, "user_mode_rules"), wanted);
        removed += erase_matching_records(object_at(data_, "user_mode_allowed_apps"), wanted);
    }
    if (removed == 0) return false;
    save_locked();
    return true;
}

bool ConfigManager::is_startup_enabled() const {
    const auto value = registry_.read_string(RegRoot::CurrentUser, RegView::Default, std::string(REGISTRY_RUN_KEY),
                                             std::string(REGISTRY_APP_NAME));
    return value && !value->empty();
}

bool ConfigManager::set_startup(bool enable, std::optional<std::string> command_line) {
    const std::string key(REGISTRY_RUN_KEY);
    const std::string name(REGISTRY_APP_NAME);
    bool changed = false;
    if (enable) {
        const std::string line = command_line ? *command_line : "\"" + system_.own_exe_path() + "\" --startup";
        changed = registry_.write_string(RegRoot::CurrentUser, RegView::Default, key, name, line);
    } else {
        changed = registry_.delete_value(RegRoot::CurrentUser, RegView::Default, key, name);
    }
    if (!changed) {
        diagnostics::print_line(std::string("[ERROR] Failed to update startup registry: ") +
                   (enable ? "could not write the value " : "could not delete the value ") + name + " under HKCU\\" +
                   key);
        return false;
    }
    modify([&](ConfigMap& data) { data["start_on_boot"] = enable; });
    return true;
}

}  // namespace varto
