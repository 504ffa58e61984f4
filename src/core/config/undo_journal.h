// What a bulk change replaced, kept so that "Undo last change" can put it back: before
// a bulk change the caller keeps the configuration values it is about to change; an
// undo restores the newest kept values into the configuration (one save) and hands
// them back, so that the caller can bring the firewall and the hosts file in step
// through its usual handlers.
//
// The steps live in one file in the data folder, the newest UNDO_DEPTH of them, written
// with the same link-refusing replace as the configuration and sealed with its key:
// any program of the user can write that folder, and an undo must never restore
// decisions that the user did not make.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"

namespace varto {

inline constexpr std::string_view UNDO_FILE_NAME = "undo_history.json";
inline constexpr std::string_view UNDO_TEMP_FILE_NAME = "undo_history.tmp_undo";
inline constexpr std::size_t UNDO_DEPTH = 5;
// Each step holds at most a configuration's worth of values.
inline constexpr std::size_t UNDO_FILE_SIZE_LIMIT = (UNDO_DEPTH + 1) * CONFIG_FILE_SIZE_LIMIT;

struct UndoStep {
    std::string label;                  // what the change was, as the user named it ("Clear Rules for Mode")
    ConfigMap kept = ConfigMap::object();  // key -> value before the change; null: the key was absent
};

class UndoJournal {
public:
    explicit UndoJournal(ConfigManager& config);
    UndoJournal(const UndoJournal&) = delete;
    UndoJournal& operator=(const UndoJournal&) = delete;

    // Keeps the values of `keys` as they are now, as the newest step; the oldest beyond
    // UNDO_DEPTH goes. False (and a warning printed) when the file could not be written.
    bool keep(std::string_view label, const std::vector<std::string>& keys);
    // The newest step's label, if there is one.
    std::optional<std::string> last_label() const;
    // Puts the newest step's values back into the configuration, saves it once, drops
    // the step and returns it; nothing when there is none.
    std::optional<UndoStep> restore_last();

private:
    std::vector<UndoStep> read() const;
    bool write(const std::vector<UndoStep>& steps) const;

    ConfigManager& config_;
    std::string file_;
    std::string temp_file_;
    mutable std::mutex mutex_;
};

}  // namespace varto
