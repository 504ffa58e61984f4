// Published test vectors; the same file runs natively (OpenSSL) and under Wine (CNG).
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/text.h"

namespace varto {
namespace {

TEST(Crypto, Sha256Vectors) {
    EXPECT_EQ(to_hex(crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    crypto::Sha256 streaming;
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i) streaming.update(chunk);
    EXPECT_EQ(to_hex(streaming.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, Md5Vectors) {
    EXPECT_EQ(to_hex(crypto::md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(to_hex(crypto::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Crypto, RuleTagsOfTheWorkedExample) {
    // The firewall's rule tags are the first 8 hex digits of these digests.
    const std::string path = "c:\\tools\\editor\\editor.exe";
    EXPECT_EQ(to_hex(crypto::sha256(path)).substr(0, 8), "34251bc5");
    EXPECT_EQ(to_hex(crypto::md5(path)).substr(0, 8), "36688b2d");
}

TEST(Crypto, HmacSha256Rfc4231) {
    EXPECT_EQ(to_hex(crypto::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(to_hex(crypto::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Key longer than the block size is hashed first.
    EXPECT_EQ(to_hex(crypto::hmac_sha256(std::string(131, '\xaa'),
                                         "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, Pbkdf2HmacSha256Vectors) {
    EXPECT_EQ(to_hex(crypto::pbkdf2_hmac_sha256("password", "salt", 1, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(to_hex(crypto::pbkdf2_hmac_sha256("password", "salt", 4096, 32)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    EXPECT_EQ(to_hex(crypto::pbkdf2_hmac_sha256("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt",
                                                4096, 40)),
              "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9");
}

TEST(Crypto, ConstantTimeEqualsAndRandom) {
    EXPECT_TRUE(crypto::constant_time_equals("abc", "abc"));
    EXPECT_FALSE(crypto::constant_time_equals("abc", "abd"));
    EXPECT_FALSE(crypto::constant_time_equals("abc", "abcd"));
    EXPECT_TRUE(crypto::constant_time_equals("", ""));
    const auto a = crypto::random_bytes(32);
    const auto b = crypto::random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace varto
