/*
 * Tests the key components from a spending key up to its viewing keys: each value is recomputed
 * with the PRF, the generators or the hash and compared with what the library returns. The
 * decoding tests start from a valid encoding, damage one field and check which error comes back.
 * The same formats are read through slice decoders and through a ByteReader, which report failures
 * differently, so both forms are checked. Random scalars come from fixed seeds, so runs are
 * repeatable.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "groth16/params.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/keys.hpp"
#include "vkeys_support.hpp"

using namespace velmont_crypto;
using ternak::ternak_point_mul;
using ternak::ternak_scalar_to_bytes;
using K = VelmontKeyError::Kind;

namespace {
// Reports a failed expansion with EXPECT, as ASSERT cannot be used in a function that returns a
// value.
ExpandedSpendingKey expand(std::uint8_t seed_byte) {
  std::vector<std::uint8_t> sk(32, seed_byte);
  auto k = velmont_expand_spending_key(sk);
  EXPECT_TRUE(k);
  return *k;
}
TernakScalar keys_random_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> w;
  for (auto& x : w) x = static_cast<std::uint8_t>(rng());
  return to_scalar(w);
}
// Copies the parts in order into a new vector, so the arguments may be temporaries that last only
// for the call.
std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> v;
  for (auto p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
}  // namespace

TEST(VelmontKeys, ExpansionFollowsTheKeyTree) {
  std::vector<std::uint8_t> sk = {1, 2, 3};  // any length is accepted
  auto k = velmont_expand_spending_key(sk);
  ASSERT_TRUE(k);
  // One spending key yields three independent values because each PRF call has its own tag byte:
  // 0x00 for ask, 0x01 for nsk and 0x02 for ovk. The first two outputs are reduced to scalars,
  // while ovk keeps the first 32 bytes unreduced.
  TernakScalar ask = to_scalar(prf_expand(sk, 0x00)), nsk = to_scalar(prf_expand(sk, 0x01));
  auto ovk = prf_expand(sk, 0x02);
  EXPECT_EQ(velmont_ask_to_scalar(k->ask()), ask);
  EXPECT_EQ(k->nsk(), nsk);
  EXPECT_TRUE(std::equal(k->ovk().begin(), k->ovk().end(), ovk.begin()));
  const FullViewingKey& fvk = velmont_fvk_from_expanded(*k);
  EXPECT_EQ(fvk.vk.ak().point(), ternak_point_mul(GEN_SPENDING_KEY().p, ask));
  // The key keeps its encoding next to its point; the two must describe the same point, since ivk
  // is hashed from the encoding.
  EXPECT_EQ(fvk.vk.ak().bytes().bytes, ternak::ternak_point_to_bytes(fvk.vk.ak().point()));
  EXPECT_EQ(fvk.vk.nk().p, ternak_point_mul(GEN_PROOF_KEY().p, nsk));
  EXPECT_EQ(fvk.vk.ivk().ivk, velmont_crh_ivk(fvk.vk.ak().bytes().bytes, fvk.vk.nk_bytes()));
  EXPECT_EQ(fvk.ovk, k->ovk());
  // The proof generation key leads to the same viewing key.
  auto pgk = velmont_proof_key_from_parts(fvk.vk.ak(), k->nsk());
  ASSERT_TRUE(pgk);
  EXPECT_EQ(velmont_proof_key_viewing_key(*pgk).ivk(), fvk.vk.ivk());
  EXPECT_EQ(velmont_ask_to_bytes(k->ask()), ternak_scalar_to_bytes(velmont_ask_to_scalar(k->ask())));
}

TEST(VelmontKeys, RandomisedKeysAgree) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4; ++i) {
    auto ask = velmont_ask_from_scalar(keys_random_scalar(rng));
    ASSERT_TRUE(ask);
    // The first round uses alpha = 0, which must leave the key unchanged; the equality with the
    // original validating key is checked below.
    TernakScalar alpha = i == 0 ? TernakScalar::zero() : keys_random_scalar(rng);
    auto rsk = velmont_randomize_spend_auth_key(*ask, alpha);
    // Randomises the public side without the secret. Adding alpha to ask and adding alpha times
    // the generator to ak must lead to the same rk.
    auto rk = velmont_randomize_spend_validating_key(ask->validating_key(), alpha);
    EXPECT_EQ(rsk.scalar(), velmont_ask_to_scalar(*ask) + alpha);
    EXPECT_EQ(rsk.verification_key(), rk);
    EXPECT_EQ(rk.point(), ternak_point_mul(GEN_SPENDING_KEY().p, rsk.scalar()));
    if (i == 0) {
      EXPECT_EQ(rk, ask->validating_key());
    }
    // The randomised key signs for rk.
    std::array<std::uint8_t, 32> sighash{};
    // Gives each round its own message to sign.
    sighash[0] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(rk.verify(sighash, rsk.sign(sighash)).ok());
  }
}

TEST(VelmontKeys, RawIncomingViewingKey) {
  std::array<std::uint8_t, 64> b;
  // The first 32 bytes are the diversifier key and accept any value; the last 32 are the
  // little-endian ivk that the cases vary.
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(0xc0 + i);
  struct Case {
    // The fill covers the ivk and the top byte then replaces its most significant byte. Zero is
    // refused. A top byte of 0x08 over zeros is 8 * 2^248 = 2^251, also refused, while 0x07 over
    // 0xff bytes is 2^251 - 1, the largest 251-bit value, and accepted.
    std::uint8_t fill, top;
    bool ok;
  } cases[] = {{0x00, 0x00, false}, {0x00, 0x08, false}, {0x12, 0x0e, false}, {0xff, 0x07, true}, {0x00, 0x01, true}};
  for (const auto& c : cases) {
    std::fill(b.begin() + 32, b.end(), c.fill);
    // Must follow the fill, which would otherwise overwrite the top byte.
    b[63] = c.top;
    auto k = velmont_ivk_from_bytes(b);
    ASSERT_EQ(k.has_value(), c.ok) << int(c.fill) << " " << int(c.top);
    if (k) {
      EXPECT_TRUE(std::equal(k->dk.bytes.begin(), k->dk.bytes.end(), b.begin()));
      EXPECT_EQ(velmont_ivk_to_bytes64(*k), b);
    }
  }
}

TEST(VelmontKeys, ExpandedKeyDecodingErrors) {
  auto k = expand(7);
  auto good = velmont_expanded_key_to_bytes(k);
  auto back = velmont_expanded_key_from_bytes(good);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(velmont_expanded_key_to_bytes(*back), good);
  EXPECT_EQ(back->fvk(), k.fvk());

  // Replaces one 32-byte field in a copy of the valid encoding: ask starts at offset 0, nsk at 32
  // and ovk at 64.
  auto with = [&](std::size_t off, std::array<std::uint8_t, 32> v) {
    std::vector<std::uint8_t> b(good.begin(), good.end());
    std::copy(v.begin(), v.end(), b.begin() + off);
    return b;
  };
  // Zero and the all-ones value bracket the scalar range. The group order itself is the smallest
  // value that is too large, so it catches a comparison that is off by one.
  std::array<std::uint8_t, 32> zero{}, max{};
  max.fill(0xff);
  struct Case {
    std::vector<std::uint8_t> bytes;
    VelmontKeyError want;
    const char* read_text;  // what the reader says, for 96-byte inputs
  } cases[] = {
      {std::vector<std::uint8_t>(good.begin(), good.end() - 1), VelmontKeyError::length_invalid(96, 95), nullptr},
      {concat({good, std::array<std::uint8_t, 1>{0}}), VelmontKeyError::length_invalid(96, 97), nullptr},
      {with(0, zero), {K::InvalidAsk}, "ask not in field"},
      {with(0, ternak::kTernakOrderBytes), {K::InvalidAsk}, "ask not in field"},
      {with(0, max), {K::InvalidAsk}, "ask not in field"},
      {with(32, ternak::kTernakOrderBytes), {K::InvalidNsk}, "nsk not in field"},
      // ask is checked before nsk.
      {with(32, max), {K::InvalidNsk}, "nsk not in field"},
  };
  for (const auto& c : cases) {
    auto r = velmont_expanded_key_from_bytes(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want) << r.error().debug_string();
    // The two wrong-length cases carry no text and test the slice decoder alone.
    if (c.read_text) {
      ByteReader rd(c.bytes);
      auto e = velmont_expanded_key_read(rd);
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.error().kind, ReadError::Kind::InvalidData);
      EXPECT_EQ(e.error().message, c.read_text);
    }
  }
  // With ask zero and nsk out of range at once, the ask error must win, which fixes the order of
  // the checks.
  auto both_bad = with(0, zero);
  std::copy(max.begin(), max.end(), both_bad.begin() + 32);
  EXPECT_EQ(velmont_expanded_key_from_bytes(both_bad).error(), VelmontKeyError{K::InvalidAsk});
  EXPECT_EQ(VelmontKeyError::length_invalid(96, 95).debug_string(), "LengthInvalid { expected: 96, actual: 95 }");
  // nsk = 0 is a valid key.
  EXPECT_TRUE(velmont_expanded_key_from_bytes(with(32, zero)).ok());

  // The same 95 bytes that give a length error from the slice decoder give an end-of-input error
  // from the reader, which learns of the shortage only when it runs out.
  ByteReader shortr(std::span<const std::uint8_t>(good).first(95));
  auto e = velmont_expanded_key_read(shortr);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, ReadError::Kind::UnexpectedEof);
  EXPECT_EQ(e.error().message, "failed to fill whole buffer");
  ByteReader fullr(good);
  EXPECT_TRUE(velmont_expanded_key_read(fullr).ok());
}

TEST(VelmontKeys, FullViewingKeyDecoding) {
  auto k = expand(9);
  auto good = velmont_fvk_to_bytes(k.fvk());
  auto back = velmont_fvk_from_bytes(good);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, k.fvk());
  // Bytes past the 96th are ignored.
  EXPECT_TRUE(velmont_fvk_from_bytes(concat({good, std::array<std::uint8_t, 3>{1, 2, 3}})).ok());

  std::mt19937_64 rng(12);
  // These points lie on the curve but outside the prime-order subgroup, so a decoder that only
  // checked for a valid point would accept them.
  auto small = ternak::ternak_point_to_bytes(vkeys_test::small_order_point(rng));
  auto torsion = ternak::ternak_point_to_bytes(vkeys_test::point_with_torsion(rng));
  std::array<std::uint8_t, 32> identity{}, not_point{};
  identity[0] = 1;
  not_point.fill(0xff);  // v not canonical
  auto with = [&](std::size_t off, std::array<std::uint8_t, 32> v) {
    std::vector<std::uint8_t> b(good.begin(), good.end());
    std::copy(v.begin(), v.end(), b.begin() + off);
    return b;
  };
  // Cuts an already damaged encoding to n bytes. At 70 bytes ak and nk are complete but ovk has
  // only 6 of its 32, so reporting the ak error shows that the points are checked before ovk is
  // read.
  auto prefix = [](std::vector<std::uint8_t> v, std::size_t n) {
    v.resize(n);
    return v;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    ReadError::Kind kind;
    const char* text;
  } cases[] = {
      {with(0, identity), ReadError::Kind::InvalidInput, "ak not of prime order"},
      {with(0, not_point), ReadError::Kind::InvalidInput, "ak not of prime order"},
      {with(0, torsion), ReadError::Kind::InvalidInput, "ak not of prime order"},
      {with(32, small), ReadError::Kind::InvalidInput, "nk not in prime-order subgroup"},
      {with(32, not_point), ReadError::Kind::InvalidInput, "nk not in prime-order subgroup"},
      {std::vector<std::uint8_t>(good.begin(), good.begin() + 64), ReadError::Kind::UnexpectedEof,
       "failed to fill whole buffer"},
      {std::vector<std::uint8_t>(good.begin(), good.begin() + 95), ReadError::Kind::UnexpectedEof,
       "failed to fill whole buffer"},
      {std::vector<std::uint8_t>(good.begin(), good.begin() + 40), ReadError::Kind::UnexpectedEof,
       "failed to fill whole buffer"},
      // The key checks come before the short ovk.
      {prefix(with(0, identity), 70), ReadError::Kind::InvalidInput, "ak not of prime order"},
  };
  // Compares kind and message, since a bad point and a short input differ in both.
  for (const auto& c : cases) {
    auto r = velmont_fvk_from_bytes(c.bytes);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.text);
  }
  // A full viewing key reads from a stream and leaves the cursor after its 96 bytes.
  auto two = concat({good, good});
  // Two keys back to back make 192 bytes, so a reader that consumed everything it was given would
  // miss the expected position of 96.
  ByteReader rd(two);
  EXPECT_TRUE(velmont_fvk_read(rd).ok());
  EXPECT_EQ(rd.position(), 96u);
}

TEST(VelmontKeys, SpendKeyDecodersRejectBadEncodings) {
  std::array<std::uint8_t, 32> zero{};
  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  // Refuses zero, the group order and a 31-byte input: an ask must be a canonical, non-zero scalar
  // of exactly 32 bytes.
  EXPECT_FALSE(velmont_ask_from_bytes(zero));
  EXPECT_FALSE(velmont_ask_from_bytes(ternak::kTernakOrderBytes));
  EXPECT_FALSE(velmont_ask_from_bytes(std::span<const std::uint8_t>(one).first(31)));
  auto ask = velmont_ask_from_bytes(one);
  ASSERT_TRUE(ask);
  // With ask = 1 the validating key is the generator itself, a result known without any
  // multiplication.
  EXPECT_EQ(ask->validating_key().point(), GEN_SPENDING_KEY().p);
  EXPECT_FALSE(velmont_ask_from_scalar(TernakScalar::zero()));

  auto akb = ask->validating_key().bytes().bytes;
  auto ak = velmont_ak_from_bytes(akb);
  ASSERT_TRUE(ak);
  EXPECT_EQ(*ak, ask->validating_key());
  EXPECT_EQ(velmont_ak_point(*ak), GEN_SPENDING_KEY().p);
  // The same 32 bytes were a valid ask above, but read as a point they encode the identity, which
  // is no valid ak.
  EXPECT_FALSE(velmont_ak_from_bytes(one));  // the identity
  EXPECT_FALSE(velmont_ak_from_bytes(std::span<const std::uint8_t>(akb).first(31)));
  std::mt19937_64 rng(13);
  // A point with a torsion component decodes as a curve point, so only the subgroup check can
  // refuse it.
  EXPECT_FALSE(velmont_ak_from_bytes(ternak::ternak_point_to_bytes(vkeys_test::point_with_torsion(rng))));
}
