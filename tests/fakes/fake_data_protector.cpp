#include "fakes/fake_data_protector.h"

namespace varto::testing {

std::string FakeDataProtector::prefix() const { return "FAKE-DPAPI[" + user + "]"; }

std::optional<std::string> FakeDataProtector::protect(const std::string& plain, const std::string& description) {
    std::lock_guard lock(mutex_);
    ++protect_calls;
    descriptions.push_back(description);
    if (fail_protect) return std::nullopt;
    // Not the plain bytes as they are, so a test cannot mistake the blob for the key.
    std::string blob = prefix();
    for (char c : plain) blob += static_cast<char>(c ^ 0x5A);
    return blob;
}

std::optional<std::string> FakeDataProtector::unprotect(const std::string& blob) {
    std::lock_guard lock(mutex_);
    ++unprotect_calls;
    const std::string head = prefix();
    if (fail_unprotect || blob.compare(0, head.size(), head) != 0) return std::nullopt;
    std::string plain;
    for (std::size_t i = head.size(); i < blob.size(); ++i) plain += static_cast<char>(blob[i] ^ 0x5A);
    return plain;
}

}  // namespace varto::testing
