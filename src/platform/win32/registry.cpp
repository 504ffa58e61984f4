/*
 * Reads, writes, deletes and enumerates registry data below the user or machine root, in a chosen
 * 32-bit or 64-bit view. Each method opens its own key with just the access it needs and keeps no
 * state between calls. Paths and names are converted to wide text on the way in, and results are
 * narrowed on the way out. Failures come back as nullopt, false or an empty list, without a
 * reason.
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include "platform/win32/win32_registry_key.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

using UniqueKey = win32::UniqueRegKey;

HKEY root_key(RegRoot root) { return root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Default adds no flag, which leaves the view to the bitness of the running process.
REGSAM with_view(REGSAM access, RegView view) {
    switch (view) {
        case RegView::Bits64: return access | KEY_WOW64_64KEY;
        case RegView::Bits32: return access | KEY_WOW64_32KEY;
        case RegView::Default: break;
    }
    return access;
}

LSTATUS open(RegRoot root, RegView view, const std::string& key, REGSAM access, UniqueKey& out) {
    const std::wstring path = win32::wide(key);
    return ::RegOpenKeyExW(root_key(root), path.c_str(), 0, with_view(access, view), out.out());
}

}  // namespace

std::optional<std::string> Win32Registry::read_string(RegRoot root, RegView view, const std::string& key,
                                                      const std::string& value) {
    UniqueKey handle;
    if (open(root, view, key, KEY_QUERY_VALUE, handle) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring name = win32::wide(value);
    // Starts with room for 128 characters and grows on demand. A value of 600 bytes fails the
    // first try, and the second gets 600 / 2 + 1 = 301 characters.
    std::wstring data(128, L'\0');
    for (;;) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type,
                                                  reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (status == ERROR_MORE_DATA) {
            data.assign(bytes / sizeof(wchar_t) + 1, L'\0');  // it may grow again before the next try
            continue;
        }
        // REG_EXPAND_SZ text is returned as stored, with its environment variables not expanded.
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        // The stored bytes need not end in a terminator; an odd last byte is not text.
        data.resize(bytes / sizeof(wchar_t));
        // Cuts at the first null, so a stored terminator and anything after it do not reach the
        // caller.
        if (const auto end = data.find(L'\0'); end != std::wstring::npos) data.resize(end);
        return win32::narrow(data);
    }
}

std::optional<std::uint32_t> Win32Registry::read_dword(RegRoot root, RegView view, const std::string& key,
                                                       const std::string& value) {
    UniqueKey handle;
    if (open(root, view, key, KEY_QUERY_VALUE, handle) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring name = win32::wide(value);
    DWORD type = 0;
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    // Both type and size must match, so a value of another kind is refused and not reinterpreted
    // as a number.
    if (::RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(data))
        return std::nullopt;
    return static_cast<std::uint32_t>(data);
}

bool Win32Registry::write_string(RegRoot root, RegView view, const std::string& key, const std::string& value,
                                 const std::string& data) {
    const std::wstring path = win32::wide(key);
    UniqueKey handle;
    // Creates the key, with any missing parents, or opens it if it is already there.
    if (::RegCreateKeyExW(root_key(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          with_view(KEY_SET_VALUE, view), nullptr, handle.out(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring name = win32::wide(value);
    const std::wstring text = win32::wide(data);
    // The terminator is counted as part of the data: "abc" is stored as 4 characters, 8 bytes.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(handle.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            bytes) == ERROR_SUCCESS;
}

// True means that the value is gone, whether or not it was there before, so repeating the call
// does no harm.
bool Win32Registry::delete_value(RegRoot root, RegView view, const std::string& key, const std::string& value) {
    UniqueKey handle;
    const LSTATUS opened = open(root, view, key, KEY_SET_VALUE, handle);
    if (opened == ERROR_FILE_NOT_FOUND) return true;  // no key, so no value either
    if (opened != ERROR_SUCCESS) return false;
    const std::wstring name = win32::wide(value);
    const LSTATUS status = ::RegDeleteValueW(handle.get(), name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// An empty list can mean that there are no subkeys or that the key could not be opened.
std::vector<std::string> Win32Registry::subkeys(RegRoot root, RegView view, const std::string& key) {
    std::vector<std::string> names;
    UniqueKey handle;
    if (open(root, view, key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, handle) != ERROR_SUCCESS) return names;
    DWORD longest = 0;
    if (::RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        longest = 255;
    // The reported longest length leaves out the terminator, hence the extra character.
    std::wstring name(longest + 1, L'\0');
    for (DWORD index = 0;;) {
        // RegEnumKeyExW overwrites length with the size of the name found, so the full capacity
        // must be set again on each pass.
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS status =
            ::RegEnumKeyExW(handle.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) {
            name.assign(name.size() * 2, L'\0');  // a longer name was added meanwhile
            // index stays as it is, so the same subkey is tried again with the larger buffer.
            continue;
        }
        if (status != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or the key went away
        names.push_back(win32::narrow(std::wstring_view(name.data(), length)));
        ++index;
    }
    return names;
}

}  // namespace varto
