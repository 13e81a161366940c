/*
 * Checks the Poseidon code from the constants up to the hash. Fixed hex values pin the generated
 * constants, the derived rows, the permutation of the zero state and several hashes. Random states
 * then compare the sparse permutation with the reference one, and a small sponge written in the
 * test recomputes poseidon_hash for each input length. The last tests cover squeezing past the
 * rate and the panics on misuse.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vird2_poseidon/poseidon.hpp"

namespace vird2_poseidon {
namespace {

// Reads big-endian hex, with or without 0x, into little-endian limbs. At most 64 digits fit in the
// four limbs, and the characters are not checked.
Fp fp_hex(std::string h) {
  if (h.rfind("0x", 0) == 0) h = h.substr(2);
  marso_curves::Limbs v{0, 0, 0, 0};
  for (std::size_t i = 0; i < h.size(); ++i) {
    const std::size_t nib = h.size() - 1 - i;  // nibble index from the least significant end
    const char c = h[i];
    // Setting bit 0x20 lowers the letter, so both 'A' and 'a' give 10.
    const std::uint64_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // Sixteen nibbles fill a limb: nibble 17 goes to limb 1, shifted left by 4.
    v[nib / 16] |= d << (4 * (nib % 16));
  }
  return Fp::from_limbs(v);
}

Fp random_fp(std::mt19937_64& rng) { return marso_curves::random_field_element<Fp>(rng); }

TEST(PoseidonConstants, GrainOutputMatchesCheckValues) {
  const GrainConstants g = grain_constants();
  EXPECT_EQ(g.round_constants[0][0], fp_hex("0x360d7470611e473d353f628f76d110f34e71162f31003b7057538c2596426303"));
  // The last round constant drawn, so a bit lost or gained anywhere earlier in the stream would
  // show here. The matrix entries below are drawn after it.
  EXPECT_EQ(g.round_constants[63][2], fp_hex("0x3a8a628295121d5c5c1e3e9e27a571c3a004abe8e01528c41211b9e2190d6852"));
  EXPECT_EQ(g.mds[0][0], fp_hex("0x0ab5e5b874a68de7b3d59fbdc8c9ead497d7a0ab23850b56323f2486d7e11b63"));
  EXPECT_EQ(g.mds[0][1], fp_hex("0x31916628e58a5abb293f0f0d886c7954240d4a7cbf7357368eca5596e996ab5e"));
  EXPECT_EQ(g.mds[2][2], fp_hex("0x3bf763086a18936451e0cbead65516b975872c39b59a31f615639415f6e85ef1"));
}

TEST(PoseidonConstants, DerivedRowsMatchCheckValues) {
  const PoseidonTables& t = poseidon_tables();
  // The first partial round has had nothing folded into it yet, so this is still element 0 of
  // plain round constant row 4.
  EXPECT_EQ(t.partial[0].c, fp_hex("0x1cbaf2b371dac6a81d0453416d3e235cb8d9e2d4f314f46f6198785f0cd6b9af"));
  EXPECT_EQ(t.partial[55].c, fp_hex("0x2f1a7cc9b3c321d8f6ea3a0167524e830ee7387cef1fa6654940cdc1cb89a6fb"));
  // This row has collected the carry of all partial rounds, so a slip in any folding step reaches
  // it.
  EXPECT_EQ(t.last_full[0][0], fp_hex("0x34509eb1f47fdce3a277d64b5bf0a022937ffd0366dba5398b29020bcfd7465a"));
  EXPECT_EQ(t.last_full[0][1], fp_hex("0x04216e8657ece77ff4c28fc9f2e4217237bf296e9719e242d7c060e52c213079"));
  EXPECT_EQ(t.last_full[0][2], fp_hex("0x1f802b5adcc85ba61130e1441420eff160b96e485f6bf7ef3f3c253d0c06c637"));
  // Each factor moved backwards has 1, 0, 0 as its first row, so multiplying by it leaves the
  // matrix's first row as it was. The same holds for pre_partial below.
  for (const PartialRow& r : t.partial) EXPECT_EQ(r.m00, t.mds[0][0]);
  EXPECT_EQ(t.pre_partial[0], t.mds[0]);
}

TEST(PoseidonConstants, ChipConstantsAreThePlainRowsAndAnInverse) {
  const PoseidonConstants c = poseidon_constants();
  const GrainConstants g = grain_constants();
  // An ASSERT, since the loop below indexes the vector up to kRounds.
  ASSERT_EQ(c.round_constants.size(), kRounds);
  for (std::size_t r = 0; r < kRounds; ++r) EXPECT_EQ(c.round_constants[r], g.round_constants[r]) << r;
  EXPECT_EQ(c.mds, g.mds);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // Entry (i, j) of mds * mds_inv, which must be the identity.
      const Fp e = c.mds[i][0] * c.mds_inv[0][j] + c.mds[i][1] * c.mds_inv[1][j] + c.mds[i][2] * c.mds_inv[2][j];
      EXPECT_EQ(e, i == j ? Fp::one() : Fp::zero());
    }
}

TEST(PoseidonPermutation, ZeroStateVector) {
  PoseidonState s{Fp::zero(), Fp::zero(), Fp::zero()};
  poseidon_permute(s);
  EXPECT_EQ(s[0], fp_hex("0x2aebdf2b828198106fae563a110b235811236608fbddb098b0643bdf4d2917f9"));
  EXPECT_EQ(s[1], fp_hex("0x3e89f9b0130bf87ea020fb8ab44d5080615e9d8295d33dabe1d3293c78204b66"));
  EXPECT_EQ(s[2], fp_hex("0x03b0e9d43591c70e843fdf1858cb72a7e476b46ffa7deb9a40969c535acd0a59"));
}

TEST(PoseidonPermutation, SparseFormEqualsDefinition) {
  // The fixed seed makes a failing state reproducible; the index i is printed with it.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50; ++i) {
    PoseidonState a{random_fp(rng), random_fp(rng), random_fp(rng)};
    PoseidonState b = a;
    poseidon_permute(a);
    poseidon_permute_reference(b);
    ASSERT_EQ(a, b) << i;
  }
}

TEST(PoseidonHash, Vectors) {
  const Fp z = Fp::zero();
  EXPECT_EQ(poseidon_hash(z, z), fp_hex("0x0394521bb77c67f4c7eb0033d30084694dc531bc4ff2c2271ec2c6ce8359517a"));
  // Two different inputs, so that swapping them would change the hash; the all-zero cases cannot
  // show that.
  EXPECT_EQ(poseidon_hash(Fp::from_u64(1), Fp::from_u64(2)),
            fp_hex("0x3555a5ecb43c9998030ad4b06e7982eb3b4600ce9023c6838975dc0794bde34c"));
  // Zero messages of two, three and four elements hash differently because the length goes into
  // the capacity.
  EXPECT_EQ(poseidon_hash(z, z, z), fp_hex("0x0eeea2163776d8d12fbe304ccc4459a889e354f5759c66266063eb31777fdfb8"));
  EXPECT_EQ(poseidon_hash(z, z, z, z), fp_hex("0x1dc799f24475a07541c2e86e4f59a9967bd8cb9a5b6d5cc7d61c25bdb9bb4577"));
}

TEST(PoseidonHash, MatchesHandRolledSponge) {
  // Capacity L*2^64; absorb by addition into the rate; one permutation per two elements.
  std::mt19937_64 rng(11);
  const Fp a = random_fp(rng), b = random_fp(rng), c = random_fp(rng), d = random_fp(rng);
  auto run = [](std::uint64_t len, std::initializer_list<std::array<Fp, 2>> blocks) {
    // The length sits in the high 64 bits of the capacity element, so len = 3 starts it at 3 *
    // 2^64.
    PoseidonState s{Fp::zero(), Fp::zero(), Fp::from_u128(0, len)};
    for (const auto& blk : blocks) {
      s[0] += blk[0];
      s[1] += blk[1];
      poseidon_permute(s);
    }
    return s[0];
  };
  EXPECT_EQ(poseidon_hash(a, b), run(2, {{a, b}}));
  // An odd message fills its last block with zero, yet the length stays 3, not 4.
  EXPECT_EQ(poseidon_hash(a, b, c), run(3, {{a, b}, {c, Fp::zero()}}));
  EXPECT_EQ(poseidon_hash(a, b, c, d), run(4, {{a, b}, {c, d}}));
  // The capacity separates lengths even when the padded inputs agree.
  EXPECT_NE(poseidon_hash(a, b, Fp::zero()), poseidon_hash(a, b, Fp::zero(), Fp::zero()));
}

TEST(PoseidonSponge, SqueezePastBothOutputsPermutesAgain) {
  PoseidonHasher<2> h;
  h.absorb(Fp::from_u64(1));
  h.absorb(Fp::from_u64(2));
  h.finish();
  // The state the hasher should start from: both inputs already added to a zero rate, and length 2
  // in the capacity.
  PoseidonState s{Fp::from_u64(1), Fp::from_u64(2), Fp::from_u128(0, 2)};
  poseidon_permute(s);
  EXPECT_EQ(h.squeeze(), s[0]);
  EXPECT_EQ(h.squeeze(), s[1]);
  // One permutation yields two outputs, s[0] and s[1]; the third squeeze has to permute first and
  // then starts over at s[0].
  poseidon_permute(s);
  EXPECT_EQ(h.squeeze(), s[0]);
}

TEST(PoseidonSponge, PaddedInputIsABrokenInvariant) {
  PoseidonState s{};
  SpongeBuffer half;
  // slot[1] stays empty, which makes the input incomplete.
  half.slot[0] = Fp::one();
  try {
    (void)poseidon_sponge(s, half);
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_STREQ(p.what(), "poseidon_sponge is called with a padded input");
  }
}

// After the finish the buffer holds outputs: an input put there would be hashed as a message word.
TEST(PoseidonSponge, AbsorbAfterFinishIsABrokenInvariant) {
  PoseidonHasher<2> h;
  h.absorb(Fp::from_u64(1));
  h.absorb(Fp::from_u64(2));
  h.finish();
  try {
    h.absorb(Fp::from_u64(3));
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    // Comparing the text makes sure the panic is this one and not another raised on the way.
    EXPECT_STREQ(p.what(), "absorb after finish");
  }
}

}  // namespace
}  // namespace vird2_poseidon
