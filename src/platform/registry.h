// Registry access for the few keys the program reads and writes (REG_SZ only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varto {

enum class RegRoot { CurrentUser, LocalMachine };
// Which registry view a 64-bit process sees: KEY_WOW64_64KEY or KEY_WOW64_32KEY.
enum class RegView { Default, Bits64, Bits32 };

class Registry {
public:
    virtual ~Registry() = default;
    // REG_SZ and REG_EXPAND_SZ (unexpanded) values; anything else is absent.
    virtual std::optional<std::string> read_string(RegRoot root, RegView view, const std::string& key,
                                                   const std::string& value) = 0;
    // REG_DWORD values only; anything else (or no such value) is absent.
    virtual std::optional<std::uint32_t> read_dword(RegRoot root, RegView view, const std::string& key,
                                                    const std::string& value) = 0;
    // Creates the key when missing.
    virtual bool write_string(RegRoot root, RegView view, const std::string& key, const std::string& value,
                              const std::string& data) = 0;
    // True when the value is gone afterwards (also when it never existed).
    virtual bool delete_value(RegRoot root, RegView view, const std::string& key, const std::string& value) = 0;
    // Names of the direct subkeys; empty when the key does not exist.
    virtual std::vector<std::string> subkeys(RegRoot root, RegView view, const std::string& key) = 0;
};

}  // namespace varto
