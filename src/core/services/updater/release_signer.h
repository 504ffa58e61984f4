// Who publishes the program: the SHA-256 of the DER SubjectPublicKeyInfo of the
// certificate releases are signed with, as lower-case hexadecimal. An installer is
// started only when its embedded signature verifies with that very key.
#pragma once

#include <string_view>

namespace varto {

// Replaced by the release key's hash when the signing certificate is issued
// (openssl x509 -in release.pem -pubkey -noout | openssl pkey -pubin -outform DER |
// sha256sum). Until then no key matches it, so every download is refused.
inline constexpr std::string_view RELEASE_SIGNER_KEY_SHA256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace varto
