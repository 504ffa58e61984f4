/*
 * Looks for an earlier verdict that a new program file may inherit. carried_decision reads the
 * signer of the new file, walks the stored decisions in order and returns the first that passes
 * the name, place and signer tests; carried_decision_line words that result. It keeps no state,
 * and what it knows of files comes through the two callbacks.
 */
#include "core/config/decision_carry_over.h"

#include "platform/winpath.h"

namespace varto {

std::optional<CarriedDecision> carried_decision(const std::string& new_path,
                                                const std::vector<StoredDecision>& decisions,
                                                const CarryOverFacts& facts) {
    if (new_path.empty() || !facts.valid_signer || !facts.exists) return std::nullopt;
    const std::optional<std::string> signer = facts.valid_signer(new_path);
    if (!signer || signer->empty()) return std::nullopt;
    const std::string new_lower = winpath::lower(new_path);
    const std::string name = winpath::lower(winpath::file_name(new_path));
    const std::string grandparent = winpath::lower(winpath::parent(winpath::parent(new_path)));
    for (const StoredDecision& decision : decisions) {
        const std::string old_lower = winpath::lower(decision.path);
        if (old_lower == new_lower || winpath::lower(winpath::file_name(decision.path)) != name) continue;
        // New C:\Apps\Tool\2.1\tool.exe and old C:\Apps\Tool\2.0\tool.exe share C:\Apps\Tool but
        // not their own folder, so the old file may still exist. Anywhere else, it must be gone.
        const bool sibling_folder = !grandparent.empty() &&
                                    winpath::lower(winpath::parent(winpath::parent(decision.path))) == grandparent &&
                                    winpath::lower(winpath::parent(decision.path)) != winpath::lower(winpath::parent(new_path));
        if (!sibling_folder && facts.exists(decision.path)) continue;
        // The signer is known and not empty here, so an old file without a known valid signer
        // cannot match.
        if (facts.valid_signer(decision.path) != signer) continue;
        return CarriedDecision{decision.path, *signer, decision.allow};
    }
    return std::nullopt;
}

std::string carried_decision_line(const std::string& new_path, const CarriedDecision& carried) {
    return "Decision carried over: " + new_path + (carried.allow ? " allowed" : " blocked") + " like " +
           carried.from_path + " (same signer \"" + carried.signer + "\").";
}

}  // namespace varto
