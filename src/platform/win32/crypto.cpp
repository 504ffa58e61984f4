// CNG (bcrypt) implementation for Windows.
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

namespace varto::crypto {
namespace {

// NTSTATUS errors have the top bit set and so are negative: 0xC000000D fails, while 0 and
// informational codes pass.
bool ok(NTSTATUS status) { return status >= 0; }

void check(NTSTATUS status, const char* what) {
    if (!ok(status)) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

// Outside the unnamed namespace: Sha256::State, which has external linkage, holds a Hash.
class Algorithm {
public:
    Algorithm(LPCWSTR id, ULONG flags) { check(BCryptOpenAlgorithmProvider(&handle_, id, nullptr, flags), "BCryptOpenAlgorithmProvider"); }
    ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Feeds one digest or HMAC: construct, call update any number of times, then finish once. The
// handle is created without the reusable flag, so it takes no more data after finish.
class Hash {
public:
    Hash(LPCWSTR id, std::string_view key = {}, bool hmac = false)
        : algorithm_(id, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) {
        // With a null object buffer of size 0, CNG allocates the hash object itself and
        // BCryptDestroyHash frees it.
        check(BCryptCreateHash(algorithm_.get(), &handle_, nullptr, 0,
                               hmac ? reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())) : nullptr,
                               hmac ? static_cast<ULONG>(key.size()) : 0, 0),
              "BCryptCreateHash");
        DWORD length = 0, got = 0;
        check(BCryptGetProperty(algorithm_.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof(length), &got, 0),
              "BCryptGetProperty");
        length_ = length;
    }
    ~Hash() {
        if (handle_) BCryptDestroyHash(handle_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void update(std::string_view bytes) {
        // BCryptHashData takes a ULONG length: feed very large inputs in pieces.
        constexpr std::size_t piece = 1u << 30;
        // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB. An empty input skips the
        // loop, and finish then gives the digest of the empty message.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const auto part = bytes.substr(at, piece);
            check(BCryptHashData(handle_, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())),
                                 static_cast<ULONG>(part.size()), 0),
                  "BCryptHashData");
        }
    }
    std::string finish() {
        // BCryptFinishHash wants a buffer of exactly the digest length. The result is raw bytes,
        // not hexadecimal text.
        std::string out(length_, '\0');
        check(BCryptFinishHash(handle_, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0),
              "BCryptFinishHash");
        return out;
    }

private:
    // The ~Hash body runs before members are destroyed, so the hash is gone before the provider it
    // came from is closed.
    Algorithm algorithm_;
    BCRYPT_HASH_HANDLE handle_ = nullptr;
    std::size_t length_ = 0;
};

namespace {

std::string one_shot(LPCWSTR id, std::string_view bytes) {
    Hash hash(id);
    hash.update(bytes);
    return hash.finish();
}

}  // namespace

struct Sha256::State {
    Hash hash{BCRYPT_SHA256_ALGORITHM};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
void Sha256::update(std::string_view bytes) { state_->hash.update(bytes); }
std::string Sha256::finish() { return state_->hash.finish(); }

std::string sha256(std::string_view bytes) { return one_shot(BCRYPT_SHA256_ALGORITHM, bytes); }
std::string md5(std::string_view bytes) { return one_shot(BCRYPT_MD5_ALGORITHM, bytes); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
    Hash hash(BCRYPT_SHA256_ALGORITHM, key, true);
    hash.update(message);
    return hash.finish();
}

std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned iterations,
                               std::size_t length) {
    // PBKDF2 uses HMAC as its pseudorandom function, so the provider must be opened with the HMAC
    // flag.
    Algorithm algorithm(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    std::string out(length, '\0');
    check(BCryptDeriveKeyPBKDF2(algorithm.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
                                static_cast<ULONG>(password.size()), reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())),
                                static_cast<ULONG>(salt.size()), iterations, reinterpret_cast<PUCHAR>(out.data()),
                                static_cast<ULONG>(out.size()), 0),
          "BCryptDeriveKeyPBKDF2");
    return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    // Each byte is visited whatever came before, so the time does not show where the first
    // difference lies: "ab" against "ac" gives 0x62 ^ 0x63 = 1, and diff stays nonzero. volatile
    // keeps the compiler from leaving the loop early.
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // A null algorithm handle needs BCRYPT_USE_SYSTEM_PREFERRED_RNG. A count of 0 yields an empty
    // string without a call; a failed call yields nullopt, not an exception.
    if (count > 0 && !ok(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(count),
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    return out;
}

}  // namespace varto::crypto
