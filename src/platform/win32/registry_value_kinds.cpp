/*
 * Tells what kind of data a registry value holds without reading the data, by opening its key in
 * the requested view and asking for the type alone.
 */
#include "platform/win32/win32_registry_value_kinds.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace varto {

RegValueKind Win32RegistryValueKinds::value_kind(RegRoot root, RegView view, const std::string& key,
                                                 const std::string& value) {
    REGSAM access = KEY_QUERY_VALUE;
    if (view == RegView::Bits64) access |= KEY_WOW64_64KEY;
    if (view == RegView::Bits32) access |= KEY_WOW64_32KEY;
    HKEY handle = nullptr;
    const std::wstring path = win32::wide(key);
    // A key that cannot be opened for any reason, denied access included, is reported as Missing.
    if (::RegOpenKeyExW(root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path.c_str(), 0, access,
                        &handle) != ERROR_SUCCESS)
        return RegValueKind::Missing;
    const std::wstring name = win32::wide(value);
    DWORD type = 0;
    // With no data buffer and no size, the query returns only the type, so long values cost
    // nothing extra.
    const LSTATUS status = ::RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, nullptr);
    ::RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return RegValueKind::Missing;
    if (type == REG_SZ || type == REG_EXPAND_SZ) return RegValueKind::Text;
    return type == REG_DWORD ? RegValueKind::Dword : RegValueKind::Other;
}

}  // namespace varto
