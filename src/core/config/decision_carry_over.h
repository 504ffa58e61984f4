// Decisions that follow a signed program across an update: an update of a program
// often lands in a new folder (a versioned install folder beside the old one), and the
// new file would otherwise be asked about again or lose its rule. A decision is carried
// over only when the new file is validly signed and an earlier decision of the same
// mode names a file of the same name, signed by the same signer, that is gone or sits
// in a sibling folder of the same parent.
//
// A pure rule: the caller supplies what the file-reputation cache knows of each file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varto {

struct StoredDecision {
    std::string path;
    bool allow = false;
};

struct CarryOverFacts {
    // The signer of a file with a valid signature, as the reputation cache has it;
    // nullopt when unsigned, invalid or not known.
    std::function<std::optional<std::string>(const std::string& path)> valid_signer;
    std::function<bool(const std::string& path)> exists;
};

struct CarriedDecision {
    std::string from_path;
    std::string signer;
    bool allow = false;
    bool operator==(const CarriedDecision&) const = default;
};

// The decision `new_path` takes over, from the first of `decisions` (one mode's, in
// their stored order) that qualifies; nothing when none does.
std::optional<CarriedDecision> carried_decision(const std::string& new_path,
                                                const std::vector<StoredDecision>& decisions,
                                                const CarryOverFacts& facts);

// The alerts view's line, e.g. `Decision carried over: C:\Apps\Tool\2.1\tool.exe allowed
// like C:\Apps\Tool\2.0\tool.exe (same signer "Example Soft Ltd").`
std::string carried_decision_line(const std::string& new_path, const CarriedDecision& carried);

}  // namespace varto
