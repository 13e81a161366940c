#include "platform/mlkem.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/hex.hpp"
#include "reduce.hpp"

using namespace platform::mlkem768;

namespace {
std::vector<std::uint8_t> hash(const char* name, std::span<const std::uint8_t> in, std::size_t n, bool xof) {
  std::vector<std::uint8_t> out(n);
  unsigned len = 0;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_get_digestbyname(name), nullptr);
  EVP_DigestUpdate(c, in.data(), in.size());
  if (xof) EVP_DigestFinalXOF(c, out.data(), n); else EVP_DigestFinal_ex(c, out.data(), &len);
  EVP_MD_CTX_free(c);
  return out;
}
std::array<std::uint8_t, 32> seed(std::uint8_t v) {
  std::array<std::uint8_t, 32> s{};
  for (int i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(v + i);
  return s;
}
}  // namespace

TEST(MlKem768, DeterministicRoundTripsAndLayout) {
  for (std::uint8_t v : {0, 1, 77, 200}) {
    auto d = seed(v), z = seed(static_cast<std::uint8_t>(v + 100)), m = seed(static_cast<std::uint8_t>(v + 50));
    auto kp = keygen_internal(d, z);
    ASSERT_EQ(kp.ek.size(), 1184u);
    ASSERT_EQ(kp.dk.size(), 2400u);
    auto again = keygen_internal(d, z);
    EXPECT_EQ(again.ek, kp.ek);
    EXPECT_EQ(again.dk, kp.dk);
    // dk = dk_pke || ek || H(ek) || z
    EXPECT_TRUE(std::equal(kp.ek.begin(), kp.ek.end(), kp.dk.begin() + 1152));
    EXPECT_EQ(std::vector<std::uint8_t>(kp.dk.begin() + 2336, kp.dk.begin() + 2368), hash("SHA3-256", kp.ek, 32, false));
    EXPECT_TRUE(std::equal(z.begin(), z.end(), kp.dk.begin() + 2368));
    EXPECT_TRUE(encapsulation_key_valid(kp.ek));
    auto e = encaps_internal(kp.ek, m);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->ciphertext.size(), 1088u);
    // The shared secret is the first half of G(m || H(ek)).
    std::vector<std::uint8_t> g_in(m.begin(), m.end());
    auto h = hash("SHA3-256", kp.ek, 32, false);
    g_in.insert(g_in.end(), h.begin(), h.end());
    auto g = hash("SHA3-512", g_in, 64, false);
    EXPECT_TRUE(std::equal(e->shared_secret.begin(), e->shared_secret.end(), g.begin()));
    auto k = decaps(kp.dk, e->ciphertext);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, e->shared_secret);
  }
}

TEST(MlKem768, ImplicitRejectionAndChecks) {
  auto kp = keygen_internal(seed(9), seed(19));
  auto e = encaps_internal(kp.ek, seed(29));
  for (std::size_t pos : {0u, 500u, 1087u}) {
    auto bad = e->ciphertext;
    bad[pos] ^= 0x01;
    auto k = decaps(kp.dk, bad);
    ASSERT_TRUE(k);
    // J(z || c) = SHAKE256(z || c, 32)
    std::vector<std::uint8_t> zc(kp.dk.begin() + 2368, kp.dk.end());
    zc.insert(zc.end(), bad.begin(), bad.end());
    auto want = hash("SHAKE256", zc, 32, true);
    EXPECT_TRUE(std::equal(k->begin(), k->end(), want.begin())) << pos;
  }
  EXPECT_FALSE(decaps(kp.dk, std::vector<std::uint8_t>(1087)));
  EXPECT_FALSE(decaps(std::vector<std::uint8_t>(2399), e->ciphertext));
  // A coefficient of 4095 (>= q) fails the encapsulation-key check.
  auto ek = kp.ek;
  ek[0] = 0xff;
  ek[1] |= 0x0f;
  EXPECT_FALSE(encapsulation_key_valid(ek));
  EXPECT_FALSE(encaps(ek));
  EXPECT_FALSE(encaps(std::vector<std::uint8_t>(1183)));
  // Random keygen/encaps agree with decaps.
  auto r = keygen();
  auto re = encaps(r.ek);
  ASSERT_TRUE(re);
  EXPECT_EQ(*decaps(r.dk, re->ciphertext), re->shared_secret);
}

// dk = dk_pke || ek || H(ek) || z: a change to ek or to the stored hash is refused before any use,
// while a change to dk_pke or z (which the hash does not cover) still decapsulates.
TEST(MlKem768, DecapsulationKeyHashCheck) {
  auto kp = keygen_internal(seed(3), seed(13));
  auto e = encaps_internal(kp.ek, seed(23));
  ASSERT_TRUE(e);
  EXPECT_TRUE(decapsulation_key_valid(kp.dk));
  struct Case {
    std::size_t pos;
    bool refused;
  };
  for (const Case c : {Case{1152, true}, Case{1700, true}, Case{2335, true}, Case{2336, true}, Case{2367, true},
                       Case{0, false}, Case{2368, false}, Case{2399, false}}) {
    auto dk = kp.dk;
    dk[c.pos] ^= 0x80;
    EXPECT_EQ(decapsulation_key_valid(dk), !c.refused) << c.pos;
    EXPECT_EQ(decaps(dk, e->ciphertext).has_value(), !c.refused) << c.pos;
  }
  EXPECT_FALSE(decapsulation_key_valid(std::vector<std::uint8_t>(2400)));
  EXPECT_FALSE(decapsulation_key_valid(std::span(kp.dk).first(2399)));
}

// A known-answer case cross-checked against an independent ML-KEM-768 implementation: d, z and m are
// the byte runs 9.., 19.. and 29.. (32 bytes each); keys and ciphertext are compared by SHA3-256.
TEST(MlKem768, CrossCheckedKnownAnswer) {
  auto kp = keygen_internal(seed(9), seed(19));
  auto e = encaps_internal(kp.ek, seed(29));
  ASSERT_TRUE(e);
  EXPECT_EQ(platform::hex_encode(hash("SHA3-256", kp.ek, 32, false)), "ee4fcd49bcc37abe033868d42ac8e23c1abbb00c1c8abe6ac45033f912fa1128");
  EXPECT_EQ(platform::hex_encode(hash("SHA3-256", kp.dk, 32, false)), "81db0a04d7b2c54ba238a2b113f1cfd6ca891a6853d6e880cadbd5bdc81e2ef6");
  EXPECT_EQ(platform::hex_encode(hash("SHA3-256", e->ciphertext, 32, false)), "0a86397e18bde71edcdebf0d37f02304a2e02a757c96c936f80ad20686202acc");
  EXPECT_EQ(platform::hex_encode(e->shared_secret), "e9b4feca393da27d74e99cd5222234087bde9fa30125b42d24f835b53542327d");
}

// The division-free forms used on secret-derived values agree with the division they replace on every
// operand decapsulation can give them: every coefficient below q for each compression width, and every
// sum or product of reduced coefficients (below 2^24).
TEST(MlKem768, BarrettFormsMatchDivisionOverTheirWholeRange) {
  namespace d = platform::mlkem768::detail;
  for (int bits = 1; bits <= 11; ++bits)
    for (std::uint32_t x = 0; x < d::kQ; ++x)
      ASSERT_EQ(d::compress(x, bits), (((x << bits) + d::kQ / 2) / d::kQ) & ((1u << bits) - 1))
          << "x " << x << " d " << bits;
  for (std::uint32_t n = 0; n < d::kBarrettLimit; ++n) {
    if (d::barrett_quotient(n) != n / d::kQ) FAIL() << "n " << n;
  }
  static_assert(std::uint64_t{d::kQ - 1} * (d::kQ - 1) + 2 * d::kQ < d::kBarrettLimit);
}
