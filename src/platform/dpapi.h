// Protection of secrets with DPAPI on Windows: for the current Windows user, or for the
// machine (any account of the machine can open such a blob, so what keeps it from
// others is the access list of the file that holds it).
#pragma once

#include <optional>
#include <string>

namespace varto {

class DataProtector {
public:
    virtual ~DataProtector() = default;
    // Bytes in, opaque blob out, bound to the current user; empty optional on failure.
    virtual std::optional<std::string> protect(const std::string& plain, const std::string& description) = 0;
    // The same, bound to the machine instead of the user.
    virtual std::optional<std::string> protect_for_machine(const std::string& plain,
                                                           const std::string& description) = 0;
    // Opens blobs of either kind. A damaged blob or one of another user gives an empty
    // optional.
    virtual std::optional<std::string> unprotect(const std::string& blob) = 0;
};

}  // namespace varto
