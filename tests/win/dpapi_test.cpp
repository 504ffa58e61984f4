#include <gtest/gtest.h>
#include <windows.h>
#include <dpapi.h>

#include "platform/win32/win32_dpapi.h"

namespace varto {
namespace {

TEST(DataProtectorTest, RoundTripKeepsEveryByteForTheUserAndForTheMachine) {
    Win32DataProtector protector;
    const std::string key("\x00\x01\xff secret \x00 key \xfe", 18);
    for (const bool machine : {false, true}) {
        SCOPED_TRACE(machine ? "machine" : "user");
        const auto blob = machine ? protector.protect_for_machine(key, "Varto key") : protector.protect(key, "Varto key");
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(blob->find(" secret "), std::string::npos) << "the blob must not hold the secret in the clear";
        EXPECT_EQ(protector.unprotect(*blob), key);
    }
}

// The description is stored in the blob as UTF-16 text; DPAPI hands it back on unprotect.
TEST(DataProtectorTest, DescriptionIsStoredAsUnicodeText) {
    Win32DataProtector protector;
    const auto blob = protector.protect("data", "Schlüssel für Varto");
    ASSERT_TRUE(blob.has_value());
    DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob->data()))};
    DATA_BLOB out{};
    wchar_t* description = nullptr;
    ASSERT_TRUE(::CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    EXPECT_EQ(std::wstring(description), L"Schl\u00fcssel f\u00fcr Varto");
    ::LocalFree(description);
    ::LocalFree(out.pbData);
}

// A DPAPI blob ends with the ciphertext and then the signature, each after its 32-bit
// length. Returns the offset of the last ciphertext byte (0 when the layout is not found).
std::size_t last_cipher_byte(const std::string& blob) {
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(blob[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(blob[at + 1])) << 8 |
               static_cast<std::size_t>(static_cast<unsigned char>(blob[at + 2])) << 16 |
               static_cast<std::size_t>(static_cast<unsigned char>(blob[at + 3])) << 24;
    };
    for (std::size_t sign = 16; sign + 4 < blob.size() && sign <= 128; ++sign) {
        if (le32(blob.size() - sign - 4) == sign) return blob.size() - sign - 5;
    }
    return 0;
}

// Windows signs the whole blob; Wine signs only the ciphertext (a flipped byte in the
// header still unprotects there), so the flips are made where both check.
TEST(DataProtectorTest, DamagedOrForeignBlobsGiveNothing) {
    Win32DataProtector protector;
    const auto blob = protector.protect("the machine-bound key", "Varto key");
    ASSERT_TRUE(blob.has_value());
    const std::size_t cipher_end = last_cipher_byte(*blob);
    ASSERT_GT(cipher_end, 0u);
    for (const std::size_t position : {cipher_end, blob->size() - 1}) {
        std::string damaged = *blob;
        damaged[position] = static_cast<char>(damaged[position] ^ 0x01);
        EXPECT_EQ(protector.unprotect(damaged), std::nullopt) << "byte " << position << " flipped";
    }
    EXPECT_EQ(protector.unprotect(blob->substr(0, blob->size() - 8)), std::nullopt) << "truncated";
    EXPECT_EQ(protector.unprotect(""), std::nullopt) << "empty";
    EXPECT_EQ(protector.unprotect("not a protected blob at all"), std::nullopt) << "garbage";
}

}  // namespace
}  // namespace varto
