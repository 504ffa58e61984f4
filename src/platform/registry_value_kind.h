// What type a registry value is stored with, for readers that must tell a value of an
// unexpected type (which another program may have written) from a missing one.
#pragma once

#include <string>

#include "platform/registry.h"

namespace varto {

// Nothing, text (REG_SZ, REG_EXPAND_SZ), a REG_DWORD, or any other type.
enum class RegValueKind { Missing, Text, Dword, Other };

class RegistryValueKinds {
public:
    virtual ~RegistryValueKinds() = default;
    // Missing also when the key cannot be opened.
    virtual RegValueKind value_kind(RegRoot root, RegView view, const std::string& key, const std::string& value) = 0;
};

}  // namespace varto
