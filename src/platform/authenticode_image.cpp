// Offsets follow the PE format: the "PE\0\0" header named at 0x3C, the optional header
// after the 20-byte file header, the checksum at 64 bytes into it, and the certificate
// table as the fifth data directory, whose address is a file offset.
#include "platform/authenticode_image.h"

#include <algorithm>
#include <cstdint>

#include "platform/crypto.h"

namespace varto::authenticode {
namespace {

constexpr std::uint32_t CERTIFICATE_DIRECTORY = 4;
constexpr std::uint16_t PE32_MAGIC = 0x10b;
constexpr std::uint16_t PE32_PLUS_MAGIC = 0x20b;
constexpr std::uint16_t WIN_CERT_REVISION_2 = 0x0200;
constexpr std::uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
constexpr std::uint32_t WIN_CERTIFICATE_HEADER = 8;
// An installer's signature is a few kilobytes; no more is ever read into memory.
constexpr std::uint32_t SIGNATURE_SIZE_LIMIT = 1024 * 1024;
constexpr std::size_t HASH_BLOCK = 65536;

constexpr unsigned char DER_SEQUENCE = 0x30;
constexpr unsigned char DER_OCTET_STRING = 0x04;
constexpr unsigned char DER_OID = 0x06;
constexpr unsigned char DER_INTEGER = 0x02;
constexpr unsigned char DER_CONTEXT_0 = 0xA0;

// Reads a little-endian number of up to four bytes, starting from the last byte: 0B 02 gives
// 0x020B. The result is 64 bits wide so that callers can add offsets and sizes from the file
// without wrapping at 32 bits.
std::optional<std::uint64_t> read_le(const ByteSource& file, std::uint64_t offset, std::size_t count) {
    unsigned char bytes[4] = {};
    if (count > sizeof bytes || !file.read_at(offset, reinterpret_cast<char*>(bytes), count)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

// Feeds the bytes from `from` up to but not including `to` into the hash, one block at a time, so
// a large file is never held in memory whole. An empty range succeeds and adds nothing. The hash
// is not finished here, so successive calls act as one run of bytes.
bool hash_range(const ByteSource& file, std::uint64_t from, std::uint64_t to, crypto::Sha256& hash) {
    std::string block(HASH_BLOCK, '\0');
    while (from < to) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, HASH_BLOCK));
        if (!file.read_at(from, block.data(), count)) return false;
        hash.update(std::string_view(block.data(), count));
        from += count;
    }
    return true;
}

// On a wrong tag the element has already been taken off the input, so callers give up instead of
// trying another tag.
std::optional<DerElement> der_expect(std::string_view& input, unsigned char tag) {
    auto element = der_next(input);
    if (!element || element->tag != tag) return std::nullopt;
    return element;
}

}  // namespace

// Takes the first DER element off the front of the input; the input moves only on success. Lengths
// below 0x80 stand in the second byte itself, longer ones follow it: 30 82 01 0A has two length
// digits, giving a value of 266 bytes after a 4-byte header.
std::optional<DerElement> der_next(std::string_view& input) {
    if (input.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    const unsigned char tag = byte(0);
    if ((tag & 0x1f) == 0x1f) return std::nullopt;  // multi-byte tags appear nowhere we read
    std::size_t header = 2;
    std::size_t length = byte(1);
    if (length >= 0x80) {
        const std::size_t digits = length & 0x7f;
        // Zero digits would be the indefinite length, which DER forbids; four digits at most keep
        // the length within 32 bits.
        if (digits == 0 || digits > 4 || input.size() < 2 + digits) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = (length << 8) | byte(2 + i);
        header += digits;
    }
    // Subtracting cannot wrap, as the checks above ensure the header fits, whereas adding a huge
    // length to the header could.
    if (input.size() - header < length) return std::nullopt;
    DerElement element{tag, input.substr(header, length), input.substr(0, header + length)};
    input.remove_prefix(header + length);
    return element;
}

// Finds the certificate table through the PE headers, takes the signed message out of it and
// hashes the rest of the file. The string alternative holds the reason for a refusal.
std::variant<SignedImage, std::string> read_signed_image(const ByteSource& file) {
    const std::uint64_t size = file.size();
    char mz[2] = {};
    // 64 bytes is the whole DOS header, so the field at 0x3C lies inside the file.
    if (size < 64 || !file.read_at(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return std::string("not a program file");
    const auto pe = read_le(file, 0x3C, 4);
    char signature[4] = {};
    if (!pe || !file.read_at(*pe, signature, 4) || std::string_view(signature, 4) != std::string_view("PE\0\0", 4))
        return std::string("not a program file");
    // 4 signature bytes plus the 20-byte file header.
    const std::uint64_t optional_header = *pe + 24;
    const auto optional_size = read_le(file, *pe + 20, 2);
    const auto magic = read_le(file, optional_header, 2);
    if (!optional_size || !magic || (*magic != PE32_MAGIC && *magic != PE32_PLUS_MAGIC))
        return std::string("not a program file");
    const bool plus = *magic == PE32_PLUS_MAGIC;
    const std::uint64_t checksum = optional_header + 64;
    // The 64-bit format widens several fields before the directories, moving them from 96 to 112;
    // the directory count sits in the four bytes just before them.
    const std::uint64_t directories = optional_header + (plus ? 112 : 96);
    const auto directory_count = read_le(file, optional_header + (plus ? 108 : 92), 4);
    const std::uint64_t entry = directories + CERTIFICATE_DIRECTORY * 8;
    // The entry must be both counted and inside the optional header: for PE32+ it spans bytes 144
    // to 152 of that header, so a smaller header has no such entry.
    if (!directory_count || *directory_count <= CERTIFICATE_DIRECTORY || entry + 8 > optional_header + *optional_size)
        return std::string("no embedded signature");
    const auto table = read_le(file, entry, 4);
    const auto table_size = read_le(file, entry + 4, 4);
    if (!table || !table_size) return std::string("not a program file");
    // An unsigned file carries zeros here.
    if (*table == 0 || *table_size == 0) return std::string("no embedded signature");
    // Anything after the table would be in the file but in no hash.
    if (*table < entry + 8 || *table + *table_size != size)
        return std::string("the certificate table is not at the end of the file");

    const auto length = read_le(file, *table, 4);
    const auto revision = read_le(file, *table + 4, 2);
    const auto type = read_le(file, *table + 6, 2);
    // The length includes its own 8-byte header, so it must exceed 8: that keeps the subtractions
    // from wrapping and the blob from being empty.
    if (!length || !revision || !type || *length <= WIN_CERTIFICATE_HEADER || *length > *table_size ||
        *revision != WIN_CERT_REVISION_2 || *type != WIN_CERT_TYPE_PKCS_SIGNED_DATA ||
        *length - WIN_CERTIFICATE_HEADER > SIGNATURE_SIZE_LIMIT)
        return std::string("no usable embedded signature");
    std::string blob(static_cast<std::size_t>(*length - WIN_CERTIFICATE_HEADER), '\0');
    if (!file.read_at(*table + WIN_CERTIFICATE_HEADER, blob.data(), blob.size()))
        return std::string("cannot read the signature");
    // The entry is padded to eight bytes; the message is its first DER element.
    std::string_view rest = blob;
    // Whatever follows this element in the blob is left out of the returned message.
    const auto message = der_expect(rest, DER_SEQUENCE);
    if (!message) return std::string("no usable embedded signature");

    crypto::Sha256 hash;
    // The checksum and the directory entry are skipped because signing changes them after the
    // digest is taken, and the table because it holds the signature itself. The ranges run in file
    // order and cannot overlap, since the table was checked to start after the entry.
    if (!hash_range(file, 0, checksum, hash) || !hash_range(file, checksum + 4, entry, hash) ||
        !hash_range(file, entry + 8, *table, hash))
        return std::string("cannot read the file");
    // The message is copied because the element only points into the local blob.
    return SignedImage{std::string(message->whole), hash.finish()};
}

// Digs the file digest out of the signed content, which may come bare or inside wrappers.
std::optional<IndirectDigest> indirect_data_digest(std::string_view content) {
    std::string_view rest = content;
    auto outer = der_next(rest);
    // Each round steps into a value at least two bytes shorter than its element, so the loop ends
    // on input of any nesting.
    while (outer && (outer->tag == DER_CONTEXT_0 || outer->tag == DER_OCTET_STRING)) {
        rest = outer->value;
        outer = der_next(rest);
    }
    if (!outer || outer->tag != DER_SEQUENCE) return std::nullopt;
    std::string_view members = outer->value;
    if (!der_expect(members, DER_SEQUENCE)) return std::nullopt;  // SpcAttributeTypeAndOptionalValue
    auto digest_info = der_expect(members, DER_SEQUENCE);
    if (!digest_info) return std::nullopt;
    std::string_view info = digest_info->value;
    auto algorithm = der_expect(info, DER_SEQUENCE);
    auto digest = der_expect(info, DER_OCTET_STRING);
    if (!algorithm || !digest) return std::nullopt;
    std::string_view identifier = algorithm->value;
    auto oid = der_expect(identifier, DER_OID);
    if (!oid) return std::nullopt;
    // The last member leaves out the outer SEQUENCE's own tag and length, the form over which a
    // PKCS #7 message digest is computed.
    return IndirectDigest{oid->value, digest->value, outer->value};
}

// Walks an X.509 certificate field by field up to its public key. The result points into the
// caller's bytes and is valid only as long as they are.
std::optional<std::string_view> subject_public_key_info(std::string_view certificate) {
    std::string_view rest = certificate;
    auto whole = der_expect(rest, DER_SEQUENCE);
    if (!whole) return std::nullopt;
    std::string_view body = whole->value;
    auto to_be_signed = der_expect(body, DER_SEQUENCE);
    if (!to_be_signed) return std::nullopt;
    std::string_view fields = to_be_signed->value;
    auto first = der_next(fields);
    // The version field is optional, and version 1 certificates leave it out, so the serial number
    // may come first.
    if (first && first->tag == DER_CONTEXT_0) first = der_next(fields);  // the version
    if (!first || first->tag != DER_INTEGER) return std::nullopt;        // the serial number
    // signature algorithm, issuer, validity, subject, then the key
    for (int skipped = 0; skipped < 4; ++skipped) {
        // All four are SEQUENCEs, so any other tag here means the layout is not that of a
        // certificate.
        if (!der_expect(fields, DER_SEQUENCE)) return std::nullopt;
    }
    auto key = der_expect(fields, DER_SEQUENCE);
    if (!key) return std::nullopt;
    // Tag and length are included, so the result is a complete DER element by itself.
    return key->whole;
}

}  // namespace varto::authenticode
