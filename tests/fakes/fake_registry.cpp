#include "fakes/fake_registry.h"

#include "platform/text.h"

namespace varto::testing {

FakeRegistry::Id FakeRegistry::id(RegRoot root, RegView view, const std::string& key) {
    std::string path = ascii_lower(key);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return {root, view == RegView::Bits32, path};
}

FakeRegistry::Key& FakeRegistry::create(RegRoot root, RegView view, const std::string& key) {
    // Parents exist as keys too, so that subkeys() of a parent lists them.
    std::size_t start = 0;
    Key* last = nullptr;
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string::npos) end = key.size();
        if (end > start) {
            Key& k = keys_[id(root, view, key.substr(0, end))];
            if (k.name.empty()) k.name = key.substr(start, end - start);
            last = &k;
        }
        start = end + 1;
    }
    if (!last) last = &keys_[id(root, view, key)];
    return *last;
}

std::optional<std::string> FakeRegistry::read_string(RegRoot root, RegView view, const std::string& key,
                                                     const std::string& value) {
    std::lock_guard lock(mutex_);
    if (fail_reads) return std::nullopt;
    const auto k = keys_.find(id(root, view, key));
    if (k == keys_.end()) return std::nullopt;
    const auto v = k->second.values.find(ascii_lower(value));
    if (v == k->second.values.end()) return std::nullopt;
    return v->second.text;
}

std::optional<std::uint32_t> FakeRegistry::read_dword(RegRoot root, RegView view, const std::string& key,
                                                      const std::string& value) {
    std::lock_guard lock(mutex_);
    if (fail_reads) return std::nullopt;
    const auto k = keys_.find(id(root, view, key));
    if (k == keys_.end()) return std::nullopt;
    const auto v = k->second.values.find(ascii_lower(value));
    if (v == k->second.values.end()) return std::nullopt;
    return v->second.dword;
}

bool FakeRegistry::write_string(RegRoot root, RegView view, const std::string& key, const std::string& value,
                                const std::string& data) {
    std::lock_guard lock(mutex_);
    if (fail_writes) return false;
    auto& slot = create(root, view, key).values[ascii_lower(value)];
    if (slot.name.empty()) slot.name = value;
    slot.text = data;
    slot.dword.reset();
    return true;
}

bool FakeRegistry::delete_value(RegRoot root, RegView view, const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    if (fail_writes) return false;
    const auto k = keys_.find(id(root, view, key));
    if (k != keys_.end()) k->second.values.erase(ascii_lower(value));
    return true;
}

std::vector<std::string> FakeRegistry::subkeys(RegRoot root, RegView view, const std::string& key) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (fail_reads) return names;
    const auto [r, bits32, parent] = id(root, view, key);
    const std::string prefix = parent + "\\";
    for (const auto& [kid, k] : keys_) {
        const auto& [kr, kbits, path] = kid;
        if (kr != r || kbits != bits32 || path.compare(0, prefix.size(), prefix) != 0) continue;
        if (path.find('\\', prefix.size()) != std::string::npos) continue;  // not a direct child
        names.push_back(k.name);
    }
    return names;
}

void FakeRegistry::set(RegRoot root, RegView view, const std::string& key, const std::optional<std::string>& value,
                       const std::string& data) {
    std::lock_guard lock(mutex_);
    Key& k = create(root, view, key);
    if (value) k.values[ascii_lower(*value)] = Value{*value, data, std::nullopt};
}

void FakeRegistry::set_dword(RegRoot root, RegView view, const std::string& key, const std::string& value,
                             std::uint32_t data) {
    std::lock_guard lock(mutex_);
    create(root, view, key).values[ascii_lower(value)] = Value{value, std::nullopt, data};
}

bool FakeRegistry::has_value(RegRoot root, RegView view, const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    const auto k = keys_.find(id(root, view, key));
    return k != keys_.end() && k->second.values.count(ascii_lower(value)) > 0;
}

}  // namespace varto::testing
