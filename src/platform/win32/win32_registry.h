// Registry over the advapi32 registry functions.
#pragma once

#include "platform/registry.h"

namespace varto {

class Win32Registry final : public Registry {
public:
    std::optional<std::string> read_string(RegRoot root, RegView view, const std::string& key,
                                           const std::string& value) override;
    std::optional<std::uint32_t> read_dword(RegRoot root, RegView view, const std::string& key,
                                            const std::string& value) override;
    bool write_string(RegRoot root, RegView view, const std::string& key, const std::string& value,
                      const std::string& data) override;
    bool delete_value(RegRoot root, RegView view, const std::string& key, const std::string& value) override;
    std::vector<std::string> subkeys(RegRoot root, RegView view, const std::string& key) override;
};

}  // namespace varto
