// DataProtector over DPAPI.
#pragma once

#include "platform/dpapi.h"

namespace varto {

class Win32DataProtector final : public DataProtector {
public:
    std::optional<std::string> protect(const std::string& plain, const std::string& description) override;
    std::optional<std::string> protect_for_machine(const std::string& plain, const std::string& description) override;
    std::optional<std::string> unprotect(const std::string& blob) override;
};

}  // namespace varto
