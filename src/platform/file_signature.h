// What Windows says of a program file's Authenticode signature, embedded in the file
// or through a system catalog, checked in this process: no tool's output is read.
#pragma once

#include <string>

namespace varto {

struct FileSignature {
    enum class Status {
        NotSigned,    // no embedded signature and no catalog lists the file
        Valid,        // signed, unchanged since, chained to a trusted root
        Invalid,      // signed, but changed, untrusted, expired or revoked
        CheckFailed,  // the file could not be read or the check itself failed
    };
    Status status = Status::CheckFailed;
    // The signer certificate's simple display name (its common name, else its
    // organisation), as Windows shows it; empty when no signer was read.
    std::string signer;

    bool operator==(const FileSignature&) const = default;
};

FileSignature check_file_signature(const std::string& path);

}  // namespace varto
