// The parts of an Authenticode check that need no system crypto: finding the embedded
// signature in a program file, the file's own Authenticode hash, and the few DER
// structures the check compares (the signed digest, the signer's public key).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/held_download.h"

namespace varto::authenticode {

// One DER element read from the front of `input`, which is advanced past it. Only
// definite lengths (DER has no others); nothing when the element is cut short.
struct DerElement {
    unsigned char tag = 0;
    std::string_view value;  // the contents
    std::string_view whole;  // tag, length and contents
};
std::optional<DerElement> der_next(std::string_view& input);

// The DER contents of the SHA-256 algorithm identifier (2.16.840.1.101.3.4.2.1).
inline constexpr std::string_view SHA256_OID{"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9};

struct SignedImage {
    std::string pkcs7;         // the PKCS#7 SignedData of the first certificate entry
    std::string image_sha256;  // SHA-256 over the file without its checksum, its
                               // certificate table entry and the certificate table
};

// Reads a PE file through `file`: refused (with the reason) when it is no PE file,
// carries no embedded signature (a file signed only through a catalog has none), or
// has anything after its certificate table, which would be left out of the hash.
std::variant<SignedImage, std::string> read_signed_image(const ByteSource& file);

// The digest an Authenticode SignedData carries in its SpcIndirectDataContent: the
// algorithm's OID contents and the digest. `content` is the encoded content as the
// message hands it out (the SEQUENCE, possibly still in its [0] or OCTET STRING wrapper).
struct IndirectDigest {
    std::string_view algorithm;
    std::string_view digest;
    std::string_view signed_part;  // the SEQUENCE's contents: what messageDigest covers
};
std::optional<IndirectDigest> indirect_data_digest(std::string_view content);

// The DER SubjectPublicKeyInfo (whole element) of a DER X.509 certificate.
std::optional<std::string_view> subject_public_key_info(std::string_view certificate);

}  // namespace varto::authenticode
