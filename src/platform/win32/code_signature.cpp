// Each step refuses on its own: the file's hash must be the one signed, the signed
// attributes must carry the hash of what they sign, the signer's signature over them
// must verify with the signer certificate's key, and that key must be the pinned one.
// The chain to a root is not asked for: the pin decides who the publisher is.
#include "platform/win32/win32_code_signature.h"

#include <windows.h>
#include <wincrypt.h>

#include <exception>
#include <memory>
#include <vector>

#include "platform/authenticode_image.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace varto {
namespace {

constexpr DWORD MESSAGE_ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* INDIRECT_DATA_OID = "1.3.6.1.4.1.311.2.1.4";  // SpcIndirectDataContent
constexpr const char* SHA256_HASH_OID = "2.16.840.1.101.3.4.2.1";
constexpr const char* MESSAGE_DIGEST_OID = "1.2.840.113549.1.9.4";

struct MessageCloser {
    void operator()(void* message) const { ::CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageCloser>;
struct StoreCloser {
    void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct CertificateFreer {
    void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

std::optional<std::vector<BYTE>> message_param(HCRYPTMSG message, DWORD param) {
    DWORD size = 0;
    if (!::CryptMsgGetParam(message, param, 0, nullptr, &size)) return std::nullopt;
    std::vector<BYTE> bytes(size);
    if (!::CryptMsgGetParam(message, param, 0, bytes.data(), &size)) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::optional<DWORD> message_number(HCRYPTMSG message, DWORD param) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!::CryptMsgGetParam(message, param, 0, &value, &size)) return std::nullopt;
    return value;
}

std::string_view as_text(const BYTE* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// The messageDigest attribute among the signed attributes, as its OCTET STRING contents.
std::optional<std::string_view> signed_message_digest(const CMSG_SIGNER_INFO& signer) {
    for (DWORD i = 0; i < signer.AuthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = signer.AuthAttrs.rgAttr[i];
        if (std::string_view(attribute.pszObjId) != MESSAGE_DIGEST_OID || attribute.cValue != 1) continue;
        std::string_view value = as_text(attribute.rgValue[0].pbData, attribute.rgValue[0].cbData);
        const auto digest = authenticode::der_next(value);
        if (!digest || digest->tag != 0x04) return std::nullopt;
        return digest->value;
    }
    return std::nullopt;
}

SignatureVerdict refused(std::string why) { return {false, std::move(why)}; }

SignatureVerdict verify_image(const ByteSource& file, std::string_view signer_key_sha256) {
    auto read = authenticode::read_signed_image(file);
    if (auto* why = std::get_if<std::string>(&read)) return refused(*why);
    const auto& image = std::get<authenticode::SignedImage>(read);

    Message message(::CryptMsgOpenToDecode(MESSAGE_ENCODING, 0, 0, 0, nullptr, nullptr));
    if (!message || !::CryptMsgUpdate(message.get(), reinterpret_cast<const BYTE*>(image.pkcs7.data()),
                                      static_cast<DWORD>(image.pkcs7.size()), TRUE))
        return refused("the signature cannot be decoded");
    if (message_number(message.get(), CMSG_TYPE_PARAM) != static_cast<DWORD>(CMSG_SIGNED))
        return refused("the signature is not signed data");
    if (message_number(message.get(), CMSG_SIGNER_COUNT_PARAM) != 1u)
        return refused("the signature has not exactly one signer");
    const auto inner_type = message_param(message.get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    if (!inner_type || std::string(reinterpret_cast<const char*>(inner_type->data())) != INDIRECT_DATA_OID)
        return refused("the signature signs no program file");

    // What was signed: the file's Authenticode hash.
    const auto content = message_param(message.get(), CMSG_CONTENT_PARAM);
    const auto indirect =
        content ? authenticode::indirect_data_digest(as_text(content->data(), content->size())) : std::nullopt;
    if (!indirect || indirect->algorithm != authenticode::SHA256_OID)
        return refused("the signature carries no SHA-256 file digest");
    if (indirect->digest != image.image_sha256) return refused("the file was changed after it was signed");

    // The signed attributes must cover exactly that content.
    const auto signer_bytes = message_param(message.get(), CMSG_SIGNER_INFO_PARAM);
    if (!signer_bytes) return refused("the signature has no signer");
    const auto& signer = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_bytes->data());
    if (signer.HashAlgorithm.pszObjId == nullptr || std::string_view(signer.HashAlgorithm.pszObjId) != SHA256_HASH_OID)
        return refused("the signer did not use SHA-256");
    const auto attested = signed_message_digest(signer);
    if (!attested || *attested != crypto::sha256(indirect->signed_part))
        return refused("the signed attributes do not match the signed content");

    // The signer's certificate travels in the message; its key must verify the signature.
    const auto signer_id = message_param(message.get(), CMSG_SIGNER_CERT_INFO_PARAM);
    Store store(::CertOpenStore(CERT_STORE_PROV_MSG, MESSAGE_ENCODING, 0, 0, message.get()));
    if (!signer_id || !store) return refused("the signer's certificate is missing");
    Certificate certificate(::CertGetSubjectCertificateFromStore(
        store.get(), MESSAGE_ENCODING, reinterpret_cast<CERT_INFO*>(const_cast<BYTE*>(signer_id->data()))));
    if (!certificate) return refused("the signer's certificate is missing");
    if (!::CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->pCertInfo))
        return refused("the signer's signature does not verify");

    const auto key = authenticode::subject_public_key_info(
        as_text(certificate->pbCertEncoded, certificate->cbCertEncoded));
    if (!key) return refused("the signer's certificate cannot be read");
    if (to_hex(crypto::sha256(*key)) != ascii_lower(signer_key_sha256))
        return refused("the installer is signed, but not by our publisher");
    return {true, {}};
}

}  // namespace

SignatureVerdict Win32CodeSignatureVerifier::verify(const ByteSource& file, std::string_view signer_key_sha256) {
    try {
        return verify_image(file, signer_key_sha256);
    } catch (const std::exception& failure) {
        return refused(std::string("the signature check failed: ") + failure.what());
    }
}

}  // namespace varto
