// CodeSignatureVerifier over the system's message functions (crypt32).
#pragma once

#include "platform/code_signature.h"

namespace varto {

class Win32CodeSignatureVerifier final : public CodeSignatureVerifier {
public:
    SignatureVerdict verify(const ByteSource& file, std::string_view signer_key_sha256) override;
};

}  // namespace varto
