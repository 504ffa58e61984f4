/*
 * Reads the firewall's rules and profile settings straight from the registry and waits for changes
 * to them. A registry notification signals changed_, and stop() signals stopped_ to end a wait
 * from another thread. The notification is registered again before a change is reported, so a
 * caller that reads after each Changed does not miss one made during its read. The open key and
 * its registration outlive a single wait call.
 */
#include "platform/win32/win32_firewall_store.h"

#include <algorithm>

#include "platform/diagnostics.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

// While the key does not exist (a machine without the firewall service's settings yet)
// the wait looks for it again this often; on Windows it always exists.
constexpr DWORD MISSING_KEY_RETRY_MS = 2000;

using ScopedKey = win32::UniqueRegKey;

// An empty `below` names the policy key itself; "FirewallRules" gives that key followed by
// "\FirewallRules".
std::wstring policy_path(std::string_view below) {
    std::string path(FIREWALL_POLICY_KEY);
    if (!below.empty()) path += "\\" + std::string(below);
    return win32::wide(path);
}

// KEY_WOW64_64KEY makes a 32-bit process see the same 64-bit view of the registry as a 64-bit one.
bool open_key(std::string_view below, REGSAM access, ScopedKey& key) {
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, policy_path(below).c_str(), 0, access | KEY_WOW64_64KEY, key.out()) ==
           ERROR_SUCCESS;
}

// Nothing is returned for a value that is missing, of another type or of another size, so callers
// can tell it from a stored 0.
std::optional<std::uint32_t> read_dword(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof value;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof value) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> rule_texts(HKEY key) {
    std::vector<std::string> texts;
    DWORD count = 0;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                           &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
        return texts;
    }
    texts.reserve(count);
    // The name length is in characters and leaves out the terminator, while the data length is in
    // bytes: 301 bytes give 150 + 2 = 152 characters, enough for the odd byte and a terminator.
    std::wstring name(longest_name + 2, L'\0');
    std::wstring data(longest_data / sizeof(wchar_t) + 2, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &data_bytes);
        if (status == ERROR_MORE_DATA) {
            // A value grew since the key was measured: measure again for this one.
            name.assign(std::max<std::size_t>(name.size() * 2, 256), L'\0');
            data.assign(std::max<std::size_t>(data.size() * 2, 1024), L'\0');
            // Cancels the loop's ++index so the same value is read again. At index 0 it wraps
            // round, which is well defined for a DWORD, and comes back to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        // The byte count normally includes the stored terminator: 10 bytes make 5 characters, of
        // which the loop below leaves 4.
        std::wstring_view text(data.data(), data_bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
        texts.push_back(win32::narrow(text));
    }
    return texts;
}

}  // namespace

// changed_ resets itself when a wait consumes it; stopped_ is a manual-reset event, so once set it
// ends later waits too.
Win32FirewallStore::Win32FirewallStore()
    : changed_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), stopped_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

std::optional<FirewallStoreContents> Win32FirewallStore::read() {
    ScopedKey rules;
    // Without the rules key there is nothing to report, whereas a missing profile key below only
    // leaves that profile at its default.
    if (!open_key("FirewallRules", KEY_QUERY_VALUE, rules)) return std::nullopt;
    FirewallStoreContents contents;
    contents.rule_texts = rule_texts(rules.get());
    // The position in this list decides the slot in contents.profiles, so the order matters and
    // the two must match in length.
    const char* profile_keys[] = {"DomainProfile", "StandardProfile", "PublicProfile"};
    for (std::size_t i = 0; i < contents.profiles.size(); ++i) {
        ScopedKey profile;
        if (!open_key(profile_keys[i], KEY_QUERY_VALUE, profile)) continue;
        contents.profiles[i] = {read_dword(profile.get(), L"EnableFirewall"),
                                read_dword(profile.get(), L"DefaultInboundAction"),
                                read_dword(profile.get(), L"DefaultOutboundAction")};
    }
    return contents;
}

// A registration reports one change only, so this is called again after each. The key stays open
// in key_ because closing it would end the registration.
bool Win32FirewallStore::arm() {
    if (!changed_.valid()) return false;
    if (key_.get() == nullptr) {
        ScopedKey key;
        if (!open_key("", KEY_NOTIFY, key)) return false;
        key_.swap(key);
    }
    const LSTATUS status = ::RegNotifyChangeKeyValue(key_.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                     changed_.get(), TRUE);
    if (status != ERROR_SUCCESS) {
        diagnostics::line() << "[WARN] firewall watch: RegNotifyChangeKeyValue failed with " << status;
        // Dropping the key makes the next pass of wait_for_change() open it and register anew.
        key_.reset();
        return false;
    }
    return true;
}

StoreWait Win32FirewallStore::wait_for_change(std::optional<std::chrono::milliseconds> limit) {
    if (!stopped_.valid()) return StoreWait::Stopped;
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        // Registered once per change seen: the one registration reports the next change
        // whenever it comes, also one made before this call.
        const bool armed = key_.get() != nullptr || arm();
        DWORD wait_ms = INFINITE;
        if (limit) {
            const ULONGLONG spent = ::GetTickCount64() - start;
            const auto wanted = static_cast<ULONGLONG>(limit->count());
            wait_ms = spent >= wanted ? 0 : static_cast<DWORD>(wanted - spent);
        }
        // With a limit of 5000 ms and no key, the waits are about 2000, 2000 and 1000 ms, and then
        // the result is Quiet.
        if (!armed) wait_ms = std::min(wait_ms, MISSING_KEY_RETRY_MS);
        // stopped_ comes first because the lowest signalled index is returned, so a stop wins over
        // a change. Unarmed, only stopped_ is waited on.
        const HANDLE handles[] = {stopped_.get(), changed_.get()};
        const DWORD result = ::WaitForMultipleObjects(armed ? 2 : 1, handles, FALSE, wait_ms);
        if (result == WAIT_OBJECT_0) return StoreWait::Stopped;
        if (result == WAIT_OBJECT_0 + 1) {
            // Before the caller reads: a change made while it reads is the next one seen.
            (void)arm();
            return StoreWait::Changed;
        }
        if (result != WAIT_TIMEOUT) {
            diagnostics::line() << "[ERROR] firewall watch: the wait failed (" << ::GetLastError() << ")";
            return StoreWait::Stopped;
        }
        if (limit && ::GetTickCount64() - start >= static_cast<ULONGLONG>(limit->count())) return StoreWait::Quiet;
    }
}

void Win32FirewallStore::stop() {
    if (stopped_.valid()) ::SetEvent(stopped_.get());
}

}  // namespace varto
