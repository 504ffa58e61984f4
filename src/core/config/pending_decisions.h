// Questions closed without an answer (a prompt's title-bar close, Dismiss or Close
// All) wait in the configuration under `pending_decisions`, oldest first, until a
// decision for their program is made anywhere. The list is kept to the newest 500.
//
// Pure functions over the stored map; the caller runs them inside the store's
// `modify` (changes) or `with_data` (reads).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"

namespace varto {

inline constexpr std::string_view PENDING_DECISIONS_KEY = "pending_decisions";
inline constexpr std::size_t PENDING_DECISIONS_CAPACITY = 500;

struct PendingDecision {
    std::string path;     // the program, as the monitor read it (never empty)
    std::string process;  // its file name as the process list gave it
    std::string signer;   // "Signed: <publisher>" or "Unsigned"
    std::string mode;     // the prompt kind it was asked under: "windows", "user" or "strict"
    std::string first_seen;
    std::string last_seen;
    bool operator==(const PendingDecision&) const = default;
};

// The entries stored in `data`, oldest first; malformed ones are skipped.
std::vector<PendingDecision> pending_decisions(const ConfigMap& data);
// Adds `entry`, or for a path already waiting (letter case ignored) only updates its
// last sighting and mode; past the capacity the oldest entries go. An empty path is
// not kept: its answer could be stored nowhere.
void add_pending_decision(ConfigMap& data, const PendingDecision& entry);
// Removes the entry of `path` (letter case ignored); false when none waited.
bool remove_pending_decision(ConfigMap& data, std::string_view path);

}  // namespace varto
