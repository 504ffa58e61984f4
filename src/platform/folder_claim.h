// Which folder elevated code may call its own. Anyone can create a folder under the
// machine's program-data folder before we do, keep a handle on it or leave files in it;
// such a folder is never taken over. A folder is ours when our own call created it, when
// an earlier run recorded that it did (the record lives where only elevated code
// writes), or when its owner is Administrators or SYSTEM and its access list is exactly
// ours (nobody else can give it those). Otherwise a fresh folder with a random name is
// made beside it, and the log says so.
#pragma once

#include <optional>
#include <string>

#include "platform/protected_files.h"

namespace varto {

// What the choice needs to know of the system.
class FolderFacts {
public:
    virtual ~FolderFacts() = default;
    enum class Made { Created, Exists, Failed };
    // Creates `path` new with our owner and access list; Exists when anything is there.
    virtual Made create(const std::string& path, std::string& error) = 0;
    // `path` is a folder, not a link, owned by Administrators or SYSTEM, with exactly
    // our access list.
    virtual bool is_ours(const std::string& path) = 0;
    // `path` is a folder and not a link.
    virtual bool is_plain_folder(const std::string& path) = 0;
    // The folder an earlier run made for `wanted` (`wanted` itself or one in its place).
    virtual std::optional<std::string> recorded(const std::string& wanted) = 0;
    virtual void record(const std::string& wanted, const std::string& made) = 0;
    // A name nobody can guess in advance; empty when none can be had.
    virtual std::string random_name() = 0;
};

// `wanted`, or the folder made in its place; no path (and the error) when none can be
// made.
FolderResult claim_folder(FolderFacts& facts, const std::string& wanted);

}  // namespace varto
