/*
 * Stands in for data protection in tests with a reversible scheme: a readable head naming who may
 * open the blob, then the plain bytes XORed with a constant. Both protect functions go through
 * seal(), and unprotect() picks the head to expect and undoes the XOR. Counters, descriptions and
 * failure switches let a test watch calls or make them fail.
 */
#include "fakes/fake_data_protector.h"

namespace varto::testing {

// The current `user` is part of the head, so changing it makes blobs sealed for the earlier user
// unreadable.
std::string FakeDataProtector::prefix() const { return "FAKE-DPAPI[" + user + "]"; }

namespace {
// Differs from a user head at the bracket after FAKE-DPAPI, so neither can be taken for the other.
const std::string MACHINE_BLOB_HEAD = "FAKE-DPAPI(machine)";
}

// Takes no lock itself: the caller must already hold mutex_.
std::string FakeDataProtector::seal(const std::string& head, const std::string& plain, const std::string& description) {
    ++protect_calls;
    descriptions.push_back(description);
    // Not the plain bytes as they are, so a test cannot mistake the blob for the key.
    std::string blob = head;
    // XOR with the same value restores the byte: A (0x41) becomes 0x1B and back.
    for (char c : plain) blob += static_cast<char>(c ^ 0x5A);
    return blob;
}

std::optional<std::string> FakeDataProtector::protect(const std::string& plain, const std::string& description) {
    std::lock_guard lock(mutex_);
    if (fail_protect) {
        // A failing call is still counted and its description kept, as seal() does on success.
        ++protect_calls;
        descriptions.push_back(description);
        return std::nullopt;
    }
    return seal(prefix(), plain, description);
}

std::optional<std::string> FakeDataProtector::protect_for_machine(const std::string& plain,
                                                                  const std::string& description) {
    std::lock_guard lock(mutex_);
    // Machine calls count here and in protect_calls as well.
    ++machine_protect_calls;
    if (fail_protect) {
        ++protect_calls;
        descriptions.push_back(description);
        return std::nullopt;
    }
    return seal(MACHINE_BLOB_HEAD, plain, description);
}

std::optional<std::string> FakeDataProtector::unprotect(const std::string& blob) {
    std::lock_guard lock(mutex_);
    ++unprotect_calls;
    std::string head = prefix();
    if (blob.compare(0, MACHINE_BLOB_HEAD.size(), MACHINE_BLOB_HEAD) == 0) head = MACHINE_BLOB_HEAD;
    // A blob shorter than the head compares unequal and is refused. A blob that is only a head
    // gives an empty string, not nullopt.
    if (fail_unprotect || blob.compare(0, head.size(), head) != 0) return std::nullopt;
    std::string plain;
    for (std::size_t i = head.size(); i < blob.size(); ++i) plain += static_cast<char>(blob[i] ^ 0x5A);
    return plain;
}

}  // namespace varto::testing
