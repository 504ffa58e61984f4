// Whether a program file is signed by our publisher: its embedded Authenticode
// signature, checked in this process on the bytes of the held file, with the signer
// pinned by the hash of its public key. No certificate chain is consulted: the pin is
// the trust anchor, so a signature by anyone else, however valid, is refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/held_download.h"

namespace varto {

struct SignatureVerdict {
    bool valid = false;
    std::string reason;  // why it is not valid
};

class CodeSignatureVerifier {
public:
    virtual ~CodeSignatureVerifier() = default;
    // `signer_key_sha256`: SHA-256 of the signer certificate's DER SubjectPublicKeyInfo,
    // as 64 hexadecimal digits.
    virtual SignatureVerdict verify(const ByteSource& file, std::string_view signer_key_sha256) = 0;
};

}  // namespace varto
