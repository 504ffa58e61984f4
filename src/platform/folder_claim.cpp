#include "platform/folder_claim.h"

#include "platform/diagnostics.h"

namespace varto {
namespace {

// Random names tried before giving up; a clash is all but impossible.
constexpr int RANDOM_FOLDER_TRIES = 3;

}  // namespace

FolderResult claim_folder(FolderFacts& facts, const std::string& wanted) {
    FolderResult result;
    std::string error;
    switch (facts.create(wanted, error)) {
        case FolderFacts::Made::Created:
            facts.record(wanted, wanted);
            result.path = wanted;
            return result;
        case FolderFacts::Made::Failed:
            result.error = error;
            return result;
        case FolderFacts::Made::Exists:
            break;
    }
    if (const auto earlier = facts.recorded(wanted); earlier && facts.is_plain_folder(*earlier)) {
        result.path = *earlier;
        return result;
    }
    if (facts.is_ours(wanted)) {
        facts.record(wanted, wanted);
        result.path = wanted;
        return result;
    }
    for (int attempt = 0; attempt < RANDOM_FOLDER_TRIES; ++attempt) {
        const std::string name = facts.random_name();
        if (name.empty()) break;
        const std::string fresh = wanted + "." + name;
        if (facts.create(fresh, error) != FolderFacts::Made::Created) continue;
        facts.record(wanted, fresh);
        diagnostics::print_line("[SECURITY ALERT] " + wanted + " was not made by this program; using " + fresh +
                                " in its place");
        result.path = fresh;
        return result;
    }
    result.error = wanted + " was not made by this program, and no folder could be made in its place" +
                   (error.empty() ? std::string() : ": " + error);
    return result;
}

}  // namespace varto
