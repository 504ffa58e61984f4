// DataProtector for tests: a user's blob is readable only by the fake "user" that made
// it, a machine's blob by every user.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dpapi.h"

namespace varto::testing {

class FakeDataProtector : public DataProtector {
public:
    std::optional<std::string> protect(const std::string& plain, const std::string& description) override;
    std::optional<std::string> protect_for_machine(const std::string& plain, const std::string& description) override;
    std::optional<std::string> unprotect(const std::string& blob) override;

    // Blobs carry the user's name; another user cannot open them (as with DPAPI).
    std::string user = "alice";
    // Make the calls fail, as when DPAPI is unusable.
    bool fail_protect = false;
    bool fail_unprotect = false;

    // What the calls received, in order.
    std::vector<std::string> descriptions;
    int protect_calls = 0;  // of both kinds
    int machine_protect_calls = 0;
    int unprotect_calls = 0;

private:
    std::string seal(const std::string& head, const std::string& plain, const std::string& description);
    std::string prefix() const;
    std::mutex mutex_;
};

}  // namespace varto::testing
