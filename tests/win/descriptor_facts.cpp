/*
 * Turns Windows security descriptors into plain values that tests can compare with == and print. A
 * descriptor comes either from a file or folder on disk or from SDDL text, and both ways pass
 * through the same reader, so an actual descriptor and an expected one are held to the same form.
 * A failed Windows call gives nullopt rather than partly filled facts.
 */
#include "descriptor_facts.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/win32_text.h"

namespace varto::test {
namespace {

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "<none>";
    std::string out = win32::narrow(text);
    ::LocalFree(text);
    return out;
}

std::optional<DescriptorFacts> facts(PSECURITY_DESCRIPTOR descriptor) {
    DescriptorFacts out;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        return std::nullopt;
    }
    out.owner = sid_text(owner);
    out.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
    // A missing or null DACL gives an empty list, as does a DACL without entries.
    if (!present || dacl == nullptr) return out;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return std::nullopt;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AceFacts entry{header->AceType, header->AceFlags, 0, {}};
        // Allow and deny entries share one layout, so one cast serves both. Other types keep mask
        // 0 and an empty SID but still count in the comparison.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            // The SID lies inside the entry, starting at SidStart.
            entry.sid = sid_text(const_cast<DWORD*>(&allowed->SidStart));
        }
        out.aces.push_back(entry);
    }
    return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DescriptorFacts& facts) {
    out << "owner " << facts.owner << (facts.dacl_protected ? ", protected" : ", inheriting");
    for (const auto& ace : facts.aces) {
        out << ", (type " << ace.type << " flags " << ace.flags << " mask 0x" << std::hex << ace.mask << std::dec
            << " " << ace.sid << ")";
    }
    return out;
}

std::optional<DescriptorFacts> descriptor_of(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(win32::wide(path).c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The owner and DACL pointers lead into the descriptor's memory, so the facts are copied out
    // before it is freed.
    auto out = facts(descriptor);
    ::LocalFree(descriptor);
    return out;
}

std::optional<DescriptorFacts> descriptor_from_sddl(const std::string& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::wide(sddl).c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return std::nullopt;
    }
    auto out = facts(descriptor);
    ::LocalFree(descriptor);
    return out;
}

DescriptorFacts only_system_and_administrators() {
    // The flags are 1 | 2 = 3; an inherited entry also carries INHERITED_ACE and so compares
    // unequal. Entry order counts too: SYSTEM comes first.
    constexpr int inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    return DescriptorFacts{"S-1-5-32-544",
                           true,
                           {{ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, "S-1-5-18"},
                            {ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, "S-1-5-32-544"}}};
}

}  // namespace varto::test
