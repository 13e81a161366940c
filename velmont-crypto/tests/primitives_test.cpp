/*
 * Holds the hash, scalar-recoding and point-multiplication primitives against slower or hand-built
 * equivalents. Hash results are compared with direct BLAKE2 calls over messages assembled byte by
 * byte, digit expansions are summed back to their scalar, and table-based multiplications are
 * compared with ternak_point_mul. The recoding, multiplication and key agreement tests share
 * edge_scalars(), whose fixed generator seed makes a failing scalar come back on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/blake2.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/primitives.hpp"
#include "vkeys_support.hpp"

using namespace velmont_crypto;
using ternak::ternak_point_mul;
using ternak::ternak_scalar_from_u64;

namespace {
// The bytes are little-endian, so b[31] is the most significant: top 0x07 over fill 0xff gives 3 +
// 31 * 8 = 251 set bits, which is 2^251 - 1.
TernakScalar scalar_from_le_hex_top(std::uint8_t top, std::uint8_t fill) {
  std::array<std::uint8_t, 32> b;
  b.fill(fill);
  b[31] = top;
  auto s = ternak::ternak_scalar_from_bytes(b);
  EXPECT_TRUE(s.has_value());
  return s.value;
}

// Scalars that exercise the recoding's ends: zero, one, small odd and even values, 2^251 - 1, r - 1.
std::vector<TernakScalar> edge_scalars() {
  // The runs 15 to 17 and 31 to 33 straddle 16 and 32, where a 4- or 5-bit signed window starts to
  // carry into the next digit. The negated values sit at the top of the range, where the carry
  // runs into the last digits.
  std::vector<TernakScalar> v = {TernakScalar::zero(),      TernakScalar::one(),      ternak_scalar_from_u64(2),
                                 ternak_scalar_from_u64(15), ternak_scalar_from_u64(16), ternak_scalar_from_u64(17),
                                 ternak_scalar_from_u64(31), ternak_scalar_from_u64(32), ternak_scalar_from_u64(33),
                                 scalar_from_le_hex_top(0x07, 0xff), -TernakScalar::one(),
                                 -ternak_scalar_from_u64(2)};
  std::mt19937_64 rng(0x5eed);
  for (int i = 0; i < 24; ++i) {
    std::array<std::uint8_t, 64> w;
    for (auto& x : w) x = static_cast<std::uint8_t>(rng());
    // Each random scalar comes from 64 bytes, the same width as a prf_expand output, so it takes
    // the same path into the field as a derived key.
    v.push_back(to_scalar(w));
  }
  return v;
}
}  // namespace

TEST(VelmontPrimitives, PrfExpandAbsorbsKeyDomainAndPartsInOrder) {
  std::vector<std::uint8_t> key(32, 0x42), a = {1, 2, 3}, b = {4, 5};
  // flat grows alongside the calls: key and domain byte first, then the parts, so the second
  // comparison hashes the 0x11 byte once, between key and parts.
  std::vector<std::uint8_t> flat = key;
  flat.push_back(0x11);
  EXPECT_EQ(prf_expand(key, 0x11), platform::blake2b_512("Dravo_ExpandSeed", flat));
  flat.insert(flat.end(), a.begin(), a.end());
  flat.insert(flat.end(), b.begin(), b.end());
  EXPECT_EQ(prf_expand_ext(key, 0x11, {a, b}), platform::blake2b_512("Dravo_ExpandSeed", flat));
  // No separators: the split between parts does not matter, the domain byte does.
  std::vector<std::uint8_t> ab = {1, 2, 3, 4, 5};
  EXPECT_EQ(prf_expand_ext(key, 0x11, {a, b}), prf_expand_ext(key, 0x11, {ab}));
  EXPECT_NE(prf_expand(key, 0x00), prf_expand(key, 0x01));
  // Keys of any length are taken as given.
  EXPECT_NE(prf_expand(std::vector<std::uint8_t>(31, 0x42), 0x00), prf_expand(key, 0x00));
}

TEST(VelmontPrimitives, HashPrimitivesUseTheirPersonalisations) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 64; ++i) {
    auto ak = vkeys_test::bytes32(rng), nk = vkeys_test::bytes32(rng);
    auto ivk = ternak::ternak_scalar_to_bytes(velmont_crh_ivk(ak, nk));
    // Byte 31 is the top one, so a value of at most 0x07 keeps ivk below 2^251. Every round checks
    // this bound; the full hash is recomputed only in the first.
    EXPECT_LE(ivk[31], 0x07);
    if (i == 0) {
      // The personalisation is passed with an explicit length of 8 so that the literal's
      // terminating zero stays out of it.
      platform::Blake2s h(32, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("Dravoivk"), 8));
      h.update(ak);
      h.update(nk);
      auto d = h.finalize();
      // Clears the five highest bits of the digest, for example 0xff becomes 0x07.
      d[31] &= 7;
      EXPECT_EQ(std::vector<std::uint8_t>(ivk.begin(), ivk.end()), d);
    }
  }
  std::array<std::uint8_t, 32> ovk{}, cmu{}, epk{};
  // The three arrays differ in their first byte, so mixing up the order of any two of them would
  // change the hash.
  ovk[0] = 1;
  cmu[0] = 2;
  epk[0] = 3;
  const auto& cv = GEN_VALUE_COMMIT_VALUE().p;
  auto cvb = ternak::ternak_point_to_bytes(cv);
  std::vector<std::uint8_t> m(ovk.begin(), ovk.end());
  m.insert(m.end(), cvb.begin(), cvb.end());
  m.insert(m.end(), cmu.begin(), cmu.end());
  m.insert(m.end(), epk.begin(), epk.end());
  EXPECT_EQ(velmont_prf_ock(ovk, cv, cmu, epk), platform::blake2b_256("Dravo_Derive_ock", m));
  // The overload taking encoded bytes and the one taking a point must agree even after rescaled(),
  // so the hash depends on the point's encoding and not on its coordinates in memory.
  EXPECT_EQ(velmont_prf_ock(ovk, cvb, cmu, epk), velmont_prf_ock(ovk, vkeys_test::rescaled(cv), cmu, epk));

  auto ss = ternak::ternak_point_to_bytes(GEN_PROOF_KEY().p);
  std::vector<std::uint8_t> k(ss.begin(), ss.end());
  k.insert(k.end(), epk.begin(), epk.end());
  EXPECT_EQ(velmont_kdf(GEN_PROOF_KEY().p, epk), platform::blake2b_256("Dravo_VelmontKDF", k));

  // The nullifier hash is keyed by nk: swapping the operands changes it.
  EXPECT_NE(velmont_prf_nf(GEN_PROOF_KEY(), GEN_SPENDING_KEY()), velmont_prf_nf(GEN_SPENDING_KEY(), GEN_PROOF_KEY()));
}

TEST(VelmontPrimitives, WindowedNafDigits) {
  auto zero = velmont_wnaf4_digits_vartime(TernakScalar::zero());
  // Zero still yields 256 digits: the length does not shrink with the scalar, so callers get a
  // full row of zeros and not an empty vector.
  EXPECT_EQ(zero, std::vector<std::int8_t>(256, 0));
  std::vector<std::int8_t> one(256, 0);
  one[0] = 1;
  EXPECT_EQ(velmont_wnaf4_digits_vartime(TernakScalar::one()), one);
  auto fifteen = velmont_wnaf4_digits_vartime(ternak_scalar_from_u64(15));
  // Fatal on failure, because the next line forms an iterator five places in.
  ASSERT_GE(fifteen.size(), 5u);
  // Lowest digit first: 15 would need a digit above 7, so it becomes -1 + 1 * 2^4 = 15.
  EXPECT_EQ(std::vector<std::int8_t>(fifteen.begin(), fifteen.begin() + 5), (std::vector<std::int8_t>{-1, 0, 0, 0, 1}));
  // Every expansion sums back to its scalar, has 256 to 259 digits, odd digits in [-7, 7] and three zeros
  // after each non-zero digit.
  for (const auto& s : edge_scalars()) {
    auto d = velmont_wnaf4_digits_vartime(s);
    EXPECT_GE(d.size(), 256u);
    EXPECT_LE(d.size(), 259u);
    TernakScalar sum = TernakScalar::zero();
    // Horner's rule from the top digit down: double, then add the digit. The test i-- > 0 lets the
    // unsigned index reach 0 without wrapping.
    for (std::size_t i = d.size(); i-- > 0;) {
      sum = sum + sum;
      if (d[i] > 0) sum = sum + ternak_scalar_from_u64(static_cast<std::uint64_t>(d[i]));
      // The digit is negated as an int before the cast, so -7 becomes 7 and is subtracted.
      if (d[i] < 0) sum = sum - ternak_scalar_from_u64(static_cast<std::uint64_t>(-d[i]));
    }
    EXPECT_EQ(sum, s);
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == 0) continue;
      EXPECT_TRUE(d[i] % 2 != 0 && d[i] >= -7 && d[i] <= 7);
      for (std::size_t j = i + 1; j < i + 4 && j < d.size(); ++j) EXPECT_EQ(d[j], 0);
    }
  }
}

// Both signed-digit forms sum back to the scalar (plus one for an even scalar), the wide one with its
// mixed 4- and 5-bit steps.
TEST(VelmontPrimitives, PreparedDigitsSumToTheScalar) {
  for (const auto& s : edge_scalars()) {
    const auto ps = velmont_prepare_scalar(s);
    // Each weight above the lowest is a power of two, so a sum of odd digits is itself odd and
    // cannot equal an even scalar. An even one is therefore recoded as s + 1, for example 16 as
    // 17; r - 1 becomes r, which compares equal to zero here.
    const TernakScalar want = ps.even ? s + TernakScalar::one() : s;
    const auto digit = [](std::int8_t d) {
      return d >= 0 ? ternak_scalar_from_u64(static_cast<std::uint64_t>(d))
                    : -ternak_scalar_from_u64(static_cast<std::uint64_t>(-d));
    };
    TernakScalar narrow = TernakScalar::zero();
    for (std::size_t i = ps.digits.size(); i-- > 0;) {
      // Four doublings multiply the running sum by 16, the weight between neighbouring narrow
      // digits.
      for (int k = 0; k < 4; ++k) narrow = narrow + narrow;
      narrow = narrow + digit(ps.digits[i]);
    }
    EXPECT_EQ(narrow, want);
    // The top digit starts the sum because wide_window(i) is the step from digit i + 1 down to
    // digit i, and nothing lies above the last one.
    TernakScalar wide = digit(ps.wide.back());
    for (std::size_t i = ps.wide.size() - 1; i-- > 0;) {
      for (unsigned k = 0; k < PreparedScalar::wide_window(i); ++k) wide = wide + wide;
      wide = wide + digit(ps.wide[i]);
    }
    EXPECT_EQ(wide, want);
    EXPECT_EQ(ps.even, (ternak::ternak_scalar_to_canonical(s)[0] & 1) ^ 1);
  }
}

TEST(VelmontPrimitives, PreparedMultiplicationMatchesDoubleAndAdd) {
  std::mt19937_64 rng(2);
  // The identity and a point with torsion are the awkward bases. On the latter the digits must
  // stand for the scalar's own integer and not just its residue mod r, since r times such a point
  // need not be the identity.
  std::vector<ExtendedPoint> bases = {GEN_SPENDING_KEY().p, GEN_PROOF_KEY().p, ExtendedPoint::identity(),
                                      vkeys_test::point_with_torsion(rng)};
  const auto affine = velmont_prepare_affine_bases(bases);
  for (std::size_t b = 0; b < bases.size(); ++b) {
    const auto& p = bases[b];
    auto prepared = velmont_prepare_base(p);
    auto fixed = velmont_prepare_fixed_base(p);
    for (const auto& s : edge_scalars()) {
      ExtendedPoint want = ternak_point_mul(p, s);
      auto ps = velmont_prepare_scalar(s);
      // Digits are never zero, so each step adds a table entry; odd values up to 15 have eight
      // magnitudes, and up to 31 sixteen.
      for (auto d : ps.digits) EXPECT_TRUE(d % 2 != 0 && d >= -15 && d <= 15);
      for (auto d : ps.wide) EXPECT_TRUE(d % 2 != 0 && d >= -31 && d <= 31);
      EXPECT_EQ(velmont_mul_prepared(ps, prepared), want);
      EXPECT_EQ(velmont_mul_prepared(ps, affine[b]), want);
      EXPECT_EQ(velmont_mul_fixed(ps, fixed), want);
      EXPECT_EQ(velmont_mul(p, s), want);
      EXPECT_EQ(velmont_ka_derive_public(s, p), want);
      // Agreement multiplies by the cofactor on top of the scalar, while deriving a public key
      // does not.
      EXPECT_EQ(velmont_ka_agree(s, p), ternak::ternak_point_mul_by_cofactor(want));
      EXPECT_EQ(velmont_ka_agree_prepared(ps, prepared), ternak::ternak_point_mul_by_cofactor(want));
    }
  }
}

// The split tables walk the digits of the scalar's three parts interleaved: the parts' edges (scalars
// of one part's digits only, carries across bits 83 and 168) and the scalars above, on bases with and
// without torsion and the identity, normalised in one batch.
TEST(VelmontPrimitives, SplitTablesMultiplyLikeTheWholeTable) {
  std::mt19937_64 rng(3);
  const std::vector<ExtendedPoint> bases = {GEN_SPENDING_KEY().p, ExtendedPoint::identity(),
                                            vkeys_test::point_with_torsion(rng), GEN_PROOF_KEY().p};
  std::vector<TernakScalar> scalars = edge_scalars();
  for (const unsigned bit : PreparedSplitAffineBase::kSplitBits) {
    TernakScalar edge = TernakScalar::one();
    // Doubling one bit times gives 2^bit, the lowest value that lies wholly above the split.
    for (unsigned i = 0; i < bit; ++i) edge = edge + edge;
    // For bit 83, 2^83 - 1 fills the part below the split with ones, 2^83 + 1 touches both sides,
    // and the negated values fill the upper parts.
    for (const TernakScalar& s : {edge, edge - TernakScalar::one(), edge + TernakScalar::one(),
                                  edge * ternak_scalar_from_u64(0x1234567), -edge, -edge - TernakScalar::one()})
      scalars.push_back(s);
  }
  const auto split = velmont_prepare_split_affine_bases(bases);
  ASSERT_EQ(split.size(), bases.size());
  const auto whole = velmont_prepare_affine_bases(bases);
  for (std::size_t b = 0; b < bases.size(); ++b) {
    for (const auto& s : scalars) {
      const auto ps = velmont_prepare_scalar(s);
      const ExtendedPoint got = velmont_mul_prepared(ps, split[b]);
      // Checked against the generic multiplication and then the unsplit table, so a failure shows
      // whether the split tables alone are off.
      EXPECT_EQ(got, ternak_point_mul(bases[b], s)) << b;
      EXPECT_EQ(got, velmont_mul_prepared(ps, whole[b])) << b;
    }
  }
  EXPECT_TRUE(velmont_prepare_split_affine_bases({}).empty());
}

TEST(VelmontPrimitives, KeyAgreementClearsSmallOrderPoints) {
  std::mt19937_64 rng(3);
  auto small = vkeys_test::small_order_point(rng);
  for (const auto& s : edge_scalars()) {
    EXPECT_TRUE(ternak::ternak_point_is_identity(velmont_ka_agree(s, ExtendedPoint::identity())).to_bool_vartime());
    // For an odd scalar such as one, a small-order point other than the identity would survive the
    // multiplication; only the factor of 8 clears it.
    EXPECT_TRUE(ternak::ternak_point_is_identity(velmont_ka_agree(s, small)).to_bool_vartime());
  }
  // Both parties reach the same secret: [8][esk] pk_d = [8][ivk] epk with pk_d = [ivk] g_d, epk = [esk] g_d.
  TernakScalar esk = ternak_scalar_from_u64(0x1234567), ivk = ternak_scalar_from_u64(0x7654321);
  const ExtendedPoint& g = GEN_NOTE_COMMIT_RANDOMNESS().p;
  EXPECT_EQ(velmont_ka_agree(esk, velmont_ka_derive_public(ivk, g)),
            velmont_ka_agree(ivk, velmont_ka_derive_public(esk, g)));
}

TEST(VelmontPrimitives, RseedDerivations) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(0xa5);
  Rseed after = Rseed::after_drp212(seed);
  auto esk = velmont_rseed_derive_esk(after);
  ASSERT_TRUE(esk.has_value());
  // esk and rcm come from the same seed and are kept apart only by their domain bytes, 0x05 and
  // 0x04.
  EXPECT_EQ(*esk, to_scalar(prf_expand(seed, 0x05)));
  EXPECT_EQ(velmont_rseed_rcm(after), to_scalar(prf_expand(seed, 0x04)));
  EXPECT_EQ(velmont_note_esk(after), *esk);

  // The older form carries rcm itself in place of a seed, so rcm reads back unchanged and there is
  // nothing to derive esk from.
  Rseed before = Rseed::before_drp212(velmont_rseed_rcm(after));
  EXPECT_FALSE(velmont_rseed_derive_esk(before).has_value());
  EXPECT_EQ(velmont_rseed_rcm(before), velmont_rseed_rcm(after));
  // Without a derivable esk a fresh one is drawn for every note.
  EXPECT_NE(velmont_note_esk(before), velmont_note_esk(before));
}
