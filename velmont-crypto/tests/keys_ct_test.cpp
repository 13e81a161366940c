// Constant-time check of the secret-scalar paths. Under Valgrind the secrets are marked undefined, so
// memcheck reports any branch or memory index that depends on them:
//   valgrind --error-exitcode=1 <build>/tests/velmont_crypto_tests --gtest_filter='VelmontConstantTime*'
// Outside Valgrind the marks are no-ops and the test only checks the results.
#include <gtest/gtest.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_UNDEFINED(p, n) ((void)(p), (void)(n))
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#endif

#include "platform/ff1.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/keys.hpp"

using namespace velmont_crypto;

namespace {
template <class T>
void secret(T& v) {
  VALGRIND_MAKE_MEM_UNDEFINED(&v, sizeof v);
}
template <class T>
void published(T& v) {
  VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
}
}  // namespace

TEST(VelmontConstantTime, SecretScalarMultiplications) {
  std::array<std::uint8_t, 64> w;
  for (int i = 0; i < 64; ++i) w[i] = static_cast<std::uint8_t>(i * 37 + 1);
  const TernakScalar s0 = to_scalar(w);
  const auto& g = GEN_NOTE_COMMIT_RANDOMNESS().p;
  auto base = velmont_prepare_base(g);
  velmont_proof_key_table();  // built from public data before the secrets appear

  TernakScalar s = s0;
  secret(s);
  auto ps = velmont_prepare_scalar(s);
  ExtendedPoint var = velmont_mul_prepared(ps, base);
  ExtendedPoint agree = velmont_ka_agree_prepared(ps, base);
  ExtendedPoint fixed = velmont_proof_key_mul(s);
  auto bytes = ternak::ternak_scalar_to_bytes(s);
  TernakScalar ivk = velmont_crh_ivk(bytes, bytes);
  published(var);
  published(agree);
  published(fixed);
  published(ivk);

  EXPECT_EQ(var, ternak::ternak_point_mul(g, s0));
  EXPECT_EQ(agree, ternak::ternak_point_mul_by_cofactor(var));
  EXPECT_EQ(fixed, ternak::ternak_point_mul(GEN_PROOF_KEY().p, s0));
  EXPECT_LE(ternak::ternak_scalar_to_bytes(ivk)[31], 7);
}

TEST(VelmontConstantTime, DiversifierCipher) {
  std::array<std::uint8_t, 32> key;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(3 * i);
  std::array<std::uint8_t, 11> index{}, d{}, back{};
  index[0] = 5;
  secret(key);
  secret(index);
  auto f = platform::Ff1::create(key, 2);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->encrypt_le_bits(index, d).ok());
  ASSERT_TRUE(f->decrypt_le_bits(d, back).ok());
  published(back);
  published(d);
  std::array<std::uint8_t, 11> want{};
  want[0] = 5;
  EXPECT_EQ(back, want);
}
