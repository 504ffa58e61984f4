// Protection of secrets for the current Windows user (DPAPI on Windows).
#pragma once

#include <optional>
#include <string>

namespace varto {

class DataProtector {
public:
    virtual ~DataProtector() = default;
    // Bytes in, opaque blob out; empty optional on failure.
    virtual std::optional<std::string> protect(const std::string& plain, const std::string& description) = 0;
    // A damaged blob or one of another user gives an empty optional.
    virtual std::optional<std::string> unprotect(const std::string& blob) = 0;
};

}  // namespace varto
