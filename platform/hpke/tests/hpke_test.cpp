/*
 * Checks the HPKE code against fixed expected bytes and against rules the curve must obey. The
 * first test is a chain in which each result feeds the next: encapsulation yields the shared
 * secret, the key schedule turns it into key and nonce, and sealing uses both. The recipient then
 * starts from the same encapsulated key and must get back to the same secret and plaintext.
 */
#include "platform/hpke.hpp"

#include <gtest/gtest.h>

#include "platform/hex.hpp"

using namespace platform::hpke;

namespace {
std::vector<std::uint8_t> H(std::string_view s) { return platform::hex_decode(s).value(); }
std::string X(std::span<const std::uint8_t> b) { return platform::hex_encode(b); }
}  // namespace

// RFC 9180 test vector for DHKEM(P-256, HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305, base mode
// (appendix A.5.1), as published in the CFRG test-vector set.
TEST(Hpke, Rfc9180P256ChaChaBaseVector) {
  auto info = H("4f6465206f6e2061204772656369616e2055726e");
  auto ikm_e = H("b962b3a828601bef545646ff117408f06b23417df1352c7728663c2834503d12");
  auto pk_r_bytes = H("04c67b9451ed0c36a980b3a20876b9da797e814234177d1c3365c786de5fdabf2c4b19a0f7bcd5567132d59dc08eae061e87c29536e245f95cbb83ab1b2f74164c");
  P256Point pk_r{};
  std::copy(pk_r_bytes.begin(), pk_r_bytes.end(), pk_r.begin());
  // Passing the key material in makes the ephemeral key repeatable; with a random one the
  // comparisons below could not hold.
  auto e = dhkem_p256_encap(pk_r, std::span<const std::uint8_t>(ikm_e));
  EXPECT_EQ(X(e.enc), "049b53cb1aa6004646da50eb6c96bbe3543c5054f1758086d8a5268316dbc423cfe6fe4b0ce9902eaa14ac8ed48449a0597cad62345b2d73bc8b1fbcaa108782ab");
  EXPECT_EQ(X(e.shared_secret), "849fe524164079f2041d1b94c962c62ee861e064acc88a5ef164a280491dd00f");
  auto ctx = key_schedule_base(kKemP256HkdfSha256, e.shared_secret, info);
  EXPECT_EQ(X(ctx.key), "70baf5e6f34736265b72b423500bc71b3828e5f78404b355850034f2c1fa921c");
  EXPECT_EQ(X(ctx.base_nonce), "991700c41169507e6ee5600d");
  auto ct = seal_first(ctx, H("436f756e742d30"), H("4265617574792069732074727574682c20747275746820626561757479"));
  EXPECT_EQ(X(ct), "74c9155d64e6ce4f667f8267a326e4014d9b5c0074937b02e1802f75f29eb56471d02c923ac125d9cee9c1a5a4");
  // The recipient side: skRm of the same vector.
  auto sk_r = H("0edded4d3adc8f3bf601579d6e803e9a4bc7eef8beb3fd33e1196ae75413a6f1");
  auto ss = dhkem_p256_decap(e.enc, std::span<const std::uint8_t, 32>(sk_r.data(), 32));
  ASSERT_TRUE(ss);
  EXPECT_EQ(X(*ss), X(e.shared_secret));
  auto pt = open_first(ctx, H("436f756e742d30"), ct);
  ASSERT_TRUE(pt);
  EXPECT_EQ(X(*pt), "4265617574792069732074727574682c20747275746820626561757479");
  // One flipped ciphertext bit breaks the authentication tag, so opening must yield nothing
  // instead of altered plaintext.
  ct[0] ^= 1;
  EXPECT_FALSE(open_first(ctx, H("436f756e742d30"), ct));
}

TEST(Hpke, P256PointHelpers) {
  auto pk = H("04c67b9451ed0c36a980b3a20876b9da797e814234177d1c3365c786de5fdabf2c4b19a0f7bcd5567132d59dc08eae061e87c29536e245f95cbb83ab1b2f74164c");
  EXPECT_TRUE(p256_is_valid_uncompressed(pk));
  std::array<std::uint8_t, 33> c{};
  // A compressed point stores only the parity of y: 2 for even, 3 for odd. Here y ends in 0x4c, so
  // the prefix is 2.
  c[0] = static_cast<std::uint8_t>(2 + (pk[64] & 1));
  std::copy(pk.begin() + 1, pk.begin() + 33, c.begin() + 1);
  auto d = p256_decompress(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(X(*d), X(pk));
  auto bad = pk;
  // For one x only y and p - y lie on the curve; this changed y is neither.
  bad[64] ^= 1;
  EXPECT_FALSE(p256_is_valid_uncompressed(bad));
  // About half of all x-coordinates have no point on the curve.
  int on = 0, off = 0;
  for (int x = 1; x <= 20; ++x) {
    std::array<std::uint8_t, 33> t{};
    t[0] = 2;
    t[32] = static_cast<std::uint8_t>(x);
    (p256_decompress(t) ? on : off)++;
  }
  EXPECT_GT(on, 0);
  EXPECT_GT(off, 0);
  // ECDH agrees both ways.
  auto a = p256_random_scalar(), b = p256_random_scalar();
  auto A = p256_public_key(a), B = p256_public_key(b);
  ASSERT_TRUE(A && B);
  EXPECT_EQ(p256_ecdh_x(a, *B), p256_ecdh_x(b, *A));
  // Zero is no valid private scalar: it would give the point at infinity.
  std::array<std::uint8_t, 32> zero{};
  EXPECT_FALSE(p256_public_key(zero));
}
