// Security descriptors read back as plain facts, for tests of what was asked for:
// Wine stores access lists but does not enforce them.
#pragma once

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varto::test {

struct AceFacts {
    int type = 0;
    int flags = 0;
    unsigned long mask = 0;
    std::string sid;
    bool operator==(const AceFacts&) const = default;
};

struct DescriptorFacts {
    std::string owner;
    bool dacl_protected = false;
    std::vector<AceFacts> aces;
    bool operator==(const DescriptorFacts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DescriptorFacts& facts);

std::optional<DescriptorFacts> descriptor_of(const std::string& path);
std::optional<DescriptorFacts> descriptor_from_sddl(const std::string& sddl);

// Owner Administrators; full control for SYSTEM and for Administrators, passed on to
// files and folders inside; nothing inherited from above; nobody else.
DescriptorFacts only_system_and_administrators();

}  // namespace varto::test
