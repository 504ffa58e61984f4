// Hashes, MACs, key derivation and randomness. Byte strings are std::string.
// CNG implements this on Windows, OpenSSL in the native build; both must pass the
// same published test vectors.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varto::crypto {

// Incremental SHA-256 for streaming large files.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // 32 raw bytes; the object must not be updated afterwards.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256(std::string_view bytes);  // 32 raw bytes
std::string md5(std::string_view bytes);     // 16 raw bytes
std::string hmac_sha256(std::string_view key, std::string_view message);  // 32 raw bytes
std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned iterations,
                               std::size_t length);
// Time depends only on the lengths, never on where the first difference is.
bool constant_time_equals(std::string_view a, std::string_view b);
// From the system's secure random source; empty optional when it fails.
std::optional<std::string> random_bytes(std::size_t count);

}  // namespace varto::crypto
