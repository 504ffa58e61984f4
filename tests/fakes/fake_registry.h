// Registry for tests: an in-memory tree. Key and value names compare without regard
// to letter case, as in Windows; the default and the 64-bit view are the same view
// (a 64-bit program), the 32-bit view is separate.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_value_kind.h"
#include "platform/text.h"

namespace varto::testing {

class FakeRegistry : public Registry {
public:
    std::optional<std::string> read_string(RegRoot root, RegView view, const std::string& key,
                                           const std::string& value) override;
    std::optional<std::uint32_t> read_dword(RegRoot root, RegView view, const std::string& key,
                                            const std::string& value) override;
    bool write_string(RegRoot root, RegView view, const std::string& key, const std::string& value,
                      const std::string& data) override;
    bool delete_value(RegRoot root, RegView view, const std::string& key, const std::string& value) override;
    std::vector<std::string> subkeys(RegRoot root, RegView view, const std::string& key) override;

    // Test set-up without going through the interface: creates the key (and its
    // parents) and, when `value` is given, sets it.
    void set(RegRoot root, RegView view, const std::string& key, const std::optional<std::string>& value = {},
             const std::string& data = {});
    void set_dword(RegRoot root, RegView view, const std::string& key, const std::string& value,
                   std::uint32_t data);
    // Whether a value exists, for assertions.
    bool has_value(RegRoot root, RegView view, const std::string& key, const std::string& value);

    // Make every write or delete fail (access denied), or every read.
    bool fail_writes = false;
    bool fail_reads = false;

private:
    struct Value {
        std::string name;  // in the letter case first used
        std::optional<std::string> text;  // REG_SZ
        std::optional<std::uint32_t> dword;  // REG_DWORD
    };
    struct Key {
        std::string name;  // last component, in the letter case first used
        std::map<std::string, Value> values;  // by lower-cased name
    };
    using Id = std::tuple<RegRoot, bool, std::string>;  // root, 32-bit view, lower-cased full path
    static Id id(RegRoot root, RegView view, const std::string& key);
    Key& create(RegRoot root, RegView view, const std::string& key);

    std::mutex mutex_;
    std::map<Id, Key> keys_;
};

// The types of a fake registry's values: text and DWORDs as stored, and values of other
// types named in `other` (by lower-cased "key|value").
class FakeValueKinds : public RegistryValueKinds {
public:
    explicit FakeValueKinds(FakeRegistry& registry) : registry_(registry) {}
    RegValueKind value_kind(RegRoot root, RegView view, const std::string& key, const std::string& value) override {
        if (other.count(ascii_lower(key + "|" + value))) return RegValueKind::Other;
        if (registry_.read_string(root, view, key, value)) return RegValueKind::Text;
        if (registry_.read_dword(root, view, key, value)) return RegValueKind::Dword;
        return RegValueKind::Missing;
    }
    std::set<std::string> other;

private:
    FakeRegistry& registry_;
};

}  // namespace varto::testing
