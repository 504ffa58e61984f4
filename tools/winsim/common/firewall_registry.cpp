#include "common/firewall_registry.h"

#include <windows.h>

#include <map>
#include <optional>
#include <utility>

#include "common/firewall_state.h"
#include "common/text.h"
#include "platform/text.h"
#include "platform/win32/win32_registry_key.h"

namespace winsim {
namespace {

using Key = varto::win32::UniqueRegKey;

LSTATUS create(const std::wstring& path, Key& key) {
    return ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.out(), nullptr);
}

std::string failure(const std::string& what, LSTATUS status) {
    return what + " failed with " + std::to_string(status);
}

// Every REG_SZ value of the key by name; other types count as absent.
std::map<std::wstring, std::wstring> string_values(HKEY key) {
    std::map<std::wstring, std::wstring> values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD name_length = 16384;
        DWORD type = 0;
        DWORD bytes = 0;
        const LSTATUS status = ::RegEnumValueW(key, index, name, &name_length, nullptr, &type, nullptr, &bytes);
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) {
            values.emplace(std::wstring(name, name_length), std::wstring(L"\x1"));  // never equal to a rule text
            continue;
        }
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const std::wstring value_name(name, name_length);
        if (::RegQueryValueExW(key, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                               &data_bytes) != ERROR_SUCCESS) {
            continue;
        }
        data.resize(data_bytes / sizeof(wchar_t));
        while (!data.empty() && data.back() == L'\0') data.pop_back();
        values.emplace(value_name, std::move(data));
    }
    return values;
}

bool set_string(HKEY key, const std::wstring& name, const std::wstring& data, std::string& error) {
    const LSTATUS status = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) error = failure("RegSetValueExW", status);
    return status == ERROR_SUCCESS;
}

// nullopt deletes the value.
bool set_dword(HKEY key, const wchar_t* name, std::optional<DWORD> value, std::string& error) {
    DWORD current = 0;
    DWORD type = 0;
    DWORD bytes = sizeof current;
    const bool present = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&current), &bytes) ==
                             ERROR_SUCCESS &&
                         type == REG_DWORD;
    if (!value) {
        if (present || type != 0) (void)::RegDeleteValueW(key, name);
        return true;
    }
    if (present && current == *value) return true;
    const LSTATUS status =
        ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
    if (status != ERROR_SUCCESS) error = failure("RegSetValueExW", status);
    return status == ERROR_SUCCESS;
}

std::string word(const Json& rule, const char* field, const char* fallback) {
    const auto it = rule.find(field);
    return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

bool mirror_rules(const Json& state, std::string& error) {
    Key key;
    const LSTATUS status = create(std::wstring(FIREWALL_POLICY_KEY) + L"\\FirewallRules", key);
    if (status != ERROR_SUCCESS) {
        error = failure("RegCreateKeyExW FirewallRules", status);
        return false;
    }
    std::map<std::wstring, std::wstring> wanted;
    for (const auto& rule : state.value("rules", Json::array())) {
        wanted[wide(rule_id(rule))] = wide(rule_registry_text(rule));
    }
    const auto present = string_values(key.get());
    for (const auto& [name, data] : present) {
        if (wanted.count(name) == 0) (void)::RegDeleteValueW(key.get(), name.c_str());
    }
    for (const auto& [name, data] : wanted) {
        const auto it = present.find(name);
        if (it != present.end() && it->second == data) continue;
        if (!set_string(key.get(), name, data, error)) return false;
    }
    return true;
}

bool mirror_profiles(const Json& state, std::string& error) {
    // The registry's names of the three profiles: the private profile is "Standard".
    const std::pair<const char*, const wchar_t*> profiles[] = {
        {"domain", L"DomainProfile"}, {"private", L"StandardProfile"}, {"public", L"PublicProfile"}};
    for (const auto& [profile, key_name] : profiles) {
        Key key;
        const LSTATUS status = create(std::wstring(FIREWALL_POLICY_KEY) + L"\\" + key_name, key);
        if (status != ERROR_SUCCESS) {
            error = failure("RegCreateKeyExW " + narrow(key_name), status);
            return false;
        }
        const std::string on = profile_state(state, profile);
        const std::string policy = state.value("policy", Json::object()).value(profile, std::string());
        const std::size_t comma = policy.find(',');
        const std::string inbound = policy.substr(0, comma);
        const std::string outbound = comma == std::string::npos ? std::string() : policy.substr(comma + 1);
        // 1 is block and 0 allow; "notconfigured" leaves no value, as for a fresh profile.
        const auto enable = on == "on" ? std::optional<DWORD>(1) : on == "off" ? std::optional<DWORD>(0) : std::nullopt;
        const auto in = inbound == "allowinbound"   ? std::optional<DWORD>(0)
                        : inbound.starts_with("block") ? std::optional<DWORD>(1)
                                                       : std::nullopt;
        const auto out = outbound == "allowoutbound"   ? std::optional<DWORD>(0)
                         : outbound == "blockoutbound" ? std::optional<DWORD>(1)
                                                       : std::nullopt;
        if (!set_dword(key.get(), L"EnableFirewall", enable, error) ||
            !set_dword(key.get(), L"DefaultInboundAction", in, error) ||
            !set_dword(key.get(), L"DefaultOutboundAction", out, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool mirrors_registry(const Json& state) {
    const auto it = state.find("registry_mirror");
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

std::string rule_registry_text(const Json& rule) {
    const std::string action = word(rule, "action", "block") == "allow" ? "Allow" : "Block";
    const std::string active = word(rule, "enable", "yes") == "no" ? "FALSE" : "TRUE";
    const std::string dir = word(rule, "dir", "out") == "in" ? "In" : "Out";
    std::string text = "v2.30|Action=" + action + "|Active=" + active + "|Dir=" + dir + "|";
    const std::string protocol = word(rule, "protocol", "any");
    if (protocol == "tcp") text += "Protocol=6|";
    if (protocol == "udp") text += "Protocol=17|";
    const std::string ports = word(rule, "remoteport", "any");
    if (ports != "any" && !ports.empty()) text += "RPort=" + ports + "|";
    const std::string program = word(rule, "program", "any");
    if (!iequals(program, "any") && !program.empty()) text += "App=" + program + "|";
    text += "Name=" + rule_display_name(rule) + "|";
    return text;
}

bool mirror_to_registry(const Json& state, std::string& error) {
    if (!mirrors_registry(state)) return true;
    return mirror_rules(state, error) && mirror_profiles(state, error);
}

}  // namespace winsim
