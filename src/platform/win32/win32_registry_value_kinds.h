// RegistryValueKinds over RegQueryValueExW.
#pragma once

#include "platform/registry_value_kind.h"

namespace varto {

class Win32RegistryValueKinds final : public RegistryValueKinds {
public:
    RegValueKind value_kind(RegRoot root, RegView view, const std::string& key, const std::string& value) override;
};

}  // namespace varto
