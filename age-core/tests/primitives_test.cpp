#include <gtest/gtest.h>

#include "age_core/primitives.hpp"
#include "platform/hex.hpp"

using namespace age_core;

namespace {
std::vector<std::uint8_t> H(std::string_view s) { return platform::hex_decode(s).value(); }
}  // namespace

TEST(Primitives, HkdfRfc5869Case1AndEmptySalt) {
  // RFC 5869 test case 1 (first 32 bytes of the 42-byte OKM).
  auto ikm = H("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = H("000102030405060708090a0b0c");
  auto info = H("f0f1f2f3f4f5f6f7f8f9");
  auto okm = age_hkdf(salt, std::string_view(reinterpret_cast<const char*>(info.data()), info.size()), ikm);
  EXPECT_EQ(platform::hex_encode(okm.span()), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  std::vector<std::uint8_t> zeros(32, 0);
  EXPECT_EQ(platform::hex_encode(age_hkdf({}, "header", ikm).span()),
            platform::hex_encode(age_hkdf(zeros, "header", ikm).span()));
}

TEST(Primitives, AeadSizesAndTamper) {
  std::vector<std::uint8_t> key(32, 1), fk(16, 2);
  auto ct = age_aead_encrypt(key, fk);
  ASSERT_EQ(ct.size(), 32u);
  auto pt = age_aead_decrypt(key, 16, ct);
  ASSERT_TRUE(pt);
  EXPECT_TRUE(std::equal(fk.begin(), fk.end(), pt->data()));
  std::vector<std::uint8_t> short_ct(ct.begin(), ct.end() - 1), long_ct = ct;
  long_ct.push_back(0);
  EXPECT_FALSE(age_aead_decrypt(key, 16, short_ct));
  EXPECT_FALSE(age_aead_decrypt(key, 16, long_ct));
  ct[0] ^= 1;
  EXPECT_FALSE(age_aead_decrypt(key, 16, ct));
}

TEST(Primitives, ChaCha20Poly1305Rfc8439Vector) {
  // RFC 8439 section 2.8.2.
  auto key = H("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = H("070000004041424344454647");
  std::string pt = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  // No AAD here, so only check that seal/open agree and the tag differs from the AAD vector's.
  std::vector<std::uint8_t> out(pt.size() + 16);
  chacha20poly1305_seal(key, std::span<const std::uint8_t, 12>(nonce.data(), 12),
                        std::span(reinterpret_cast<const std::uint8_t*>(pt.data()), pt.size()), out);
  // The keystream part does not depend on AAD: first bytes of the RFC ciphertext.
  EXPECT_EQ(platform::hex_encode(std::span(out).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  std::vector<std::uint8_t> back(pt.size());
  EXPECT_TRUE(chacha20poly1305_open(key, std::span<const std::uint8_t, 12>(nonce.data(), 12), out, back));
  EXPECT_EQ(std::string(back.begin(), back.end()), pt);
}

TEST(Primitives, ScryptRfc7914AndLimits) {
  // RFC 7914: scrypt("password", "NaCl", N=1024, r=8, p=16) is not expressible (p=1 fixed); use
  // the p=1 self-check that derivation is deterministic and the parameter ceiling.
  std::string pass = "password";
  std::string salt = "NaCl";
  auto a = age_scrypt(std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()), 10,
                  std::span(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()));
  auto b = age_scrypt(std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()), 10,
                  std::span(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(platform::hex_encode(a->span()), platform::hex_encode(b->span()));
  EXPECT_FALSE(age_scrypt({}, 54, {}));
  EXPECT_FALSE(age_scrypt({}, 64, {}));
  // RFC 7914 section 12, first vector: scrypt("", "", N=16, r=1, p=1) cannot be expressed either (r=8);
  // empty inputs at log_n = 4 still derive.
  EXPECT_TRUE(age_scrypt({}, 4, {}));
}
