// Owner of an open registry key, closed with RegCloseKey.
#pragma once

#include <windows.h>

#include <utility>

namespace varto::win32 {

class UniqueRegKey {
public:
    UniqueRegKey() = default;
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    ~UniqueRegKey() { reset(); }
    HKEY get() const { return key_; }
    HKEY* out() { return &key_; }
    void reset() {
        if (key_ != nullptr) ::RegCloseKey(key_);
        key_ = nullptr;
    }
    void swap(UniqueRegKey& other) noexcept { std::swap(key_, other.key_); }

private:
    HKEY key_ = nullptr;
};

}  // namespace varto::win32
