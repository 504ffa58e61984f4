#include "common/state_pointer.h"

#include <windows.h>

#include "common/text.h"

namespace winsim {
namespace {

std::optional<std::wstring> get_env(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), needed));
    return value;
}

void set_pointer(const std::optional<std::wstring>& path) {
    if (!path) {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, STATE_POINTER_KEY, STATE_POINTER_VALUE);
        return;
    }
    ::RegSetKeyValueW(HKEY_CURRENT_USER, STATE_POINTER_KEY, STATE_POINTER_VALUE, REG_SZ, path->c_str(),
                      static_cast<DWORD>((path->size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::optional<std::wstring> state_pointer() {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, STATE_POINTER_KEY, STATE_POINTER_VALUE, RRF_RT_REG_SZ, nullptr, buffer,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(buffer);
    if (value.empty()) return std::nullopt;
    return value;
}

ScopedStatePath::ScopedStatePath(const std::string& path)
    : previous_env_(get_env(L"WINSIM_STATE")), previous_pointer_(state_pointer()) {
    const std::wstring wide_path = wide(path);
    ::SetEnvironmentVariableW(L"WINSIM_STATE", wide_path.c_str());
    set_pointer(wide_path);
}

ScopedStatePath::~ScopedStatePath() {
    ::SetEnvironmentVariableW(L"WINSIM_STATE", previous_env_ ? previous_env_->c_str() : nullptr);
    set_pointer(previous_pointer_);
}

}  // namespace winsim
