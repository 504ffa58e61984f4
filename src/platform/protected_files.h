// What elevated code runs, or hands to a program it starts (netsh scripts, a downloaded
// installer), lives in folders of ours that only SYSTEM and Administrators may change,
// and is held open without write sharing from the moment it was written (or checked)
// until it has been used: an ordinary program of the same user can neither plant nor
// swap it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varto {

// The program's folder under the machine's program-data folder.
inline constexpr std::string_view PROGRAM_DATA_FOLDER_NAME = "VartoFirewall";

// A file open for reading with read-only sharing: while this object lives nobody can
// open it for writing or deleting, rename it or put another file in its place.
class HeldFile {
public:
    virtual ~HeldFile() = default;
    virtual const std::string& path() const = 0;
};

struct FolderResult {
    std::optional<std::string> path;
    std::string error;  // why there is no path
};

struct HoldResult {
    std::unique_ptr<HeldFile> file;  // empty on failure
    std::string error;               // why there is no file
};

class ProtectedFiles {
public:
    virtual ~ProtectedFiles() = default;
    // "<program data>\VartoFirewall\<name>": created, or when it exists already taken
    // over, with Administrators as owner and access for SYSTEM and Administrators only,
    // nothing inherited from above. A folder on that way that is a link (junction,
    // symbolic link) or not a folder is refused.
    virtual FolderResult own_folder(const std::string& name) = 0;
    // Creates `path` new (refused when anything is there already), with the same access
    // as its folder, writes `bytes` and returns it held. The content is read back
    // through the held handle, so what the caller hands on is exactly what it wrote.
    virtual HoldResult create_held(const std::string& path, std::string_view bytes) = 0;
    // Holds an existing file; refused while anyone has it open for writing.
    virtual HoldResult hold_existing(const std::string& path) = 0;
};

}  // namespace varto
