/*
 * Checks note commitments, nullifiers and the commitment encoding against values worked out
 * independently from the underlying curve and hash operations. reference_commitment recomputes a
 * commitment the slow way, and the first test compares the library's result with it over edge
 * values and both seed kinds. The nullifier test rebuilds its input point in the same spirit, and
 * the last test probes the limit of canonical encodings.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "note_support.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/pedersen.hpp"

using namespace velmont_crypto;
using namespace vnotes_test;
using ternak::ExtendedPoint;

namespace {
// The commitment straight from its definition, with the generic double-and-add multiplication.
ExtendedPoint reference_commitment(const Note& n) {
  const auto value = n.value().to_le_bytes();
  const auto g_d = ternak::ternak_point_to_bytes(n.recipient().g_d().p);
  const auto pk_d = ternak::ternak_point_to_bytes(n.recipient().pk_d().p);
  std::vector<std::uint8_t> bits;
  // The spans refer to the three arrays above, which is why those are kept in named variables.
  for (auto part : {std::span<const std::uint8_t>(value), std::span<const std::uint8_t>(g_d),
                    std::span<const std::uint8_t>(pk_d)})
    for (auto byte : part)
      for (int i = 0; i < 8; ++i) bits.push_back((byte >> i) & 1);
  // 8 value bytes and two 32-byte points make 72 bytes, or 576 bits. Each byte goes in lowest bit
  // first, so 0x02 becomes 0, 1, 0, 0, 0, 0, 0, 0.
  EXPECT_EQ(bits.size(), 576u);
  const auto h = pedersen_hash(PedersenPersonalisation::note_commit(), bits);
  return ternak::ternak_point_add(h.p, ternak::ternak_point_mul(GEN_NOTE_COMMIT_RANDOMNESS().p,
                                                                velmont_rseed_rcm(n.rseed())));
}
}  // namespace

TEST(VelmontNote, CommitmentAndCmuFollowTheirDefinition) {
  std::mt19937_64 rng(0x0c0de);
  const auto addr = address_of(random_ivk(rng), rng);
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{123456789},
                          std::numeric_limits<std::uint64_t>::max()}) {
    for (const auto& seed : {drp212_seed(rng), Rseed::before_drp212(ternak::ternak_scalar_random())}) {
      const Note n(addr, NoteValue::from_raw(v), seed);
      const auto cm = velmont_note_commitment(n);
      EXPECT_TRUE(cm.p == reference_commitment(n)) << v;
      EXPECT_TRUE(ternak::ternak_point_is_torsion_free(cm.p).to_bool_vartime());
      const auto cmu = velmont_note_cmu(n);
      // cmu is just the affine u coordinate of the commitment, so the projective point has to be
      // normalised before comparing.
      EXPECT_EQ(cmu.inner, ternak::ternak_point_to_affine(cm.p).u);
      EXPECT_EQ(cmu.to_node(), Node::from_base(cmu.inner));
    }
  }
  // A seed of the older kind holding the rcm a DRP 212 seed derives commits identically.
  const auto seed = drp212_seed(rng);
  const Note a(addr, NoteValue::from_raw(42), seed);
  const Note b(addr, NoteValue::from_raw(42), Rseed::before_drp212(velmont_rseed_rcm(seed)));
  EXPECT_TRUE(velmont_note_commitment(a) == velmont_note_commitment(b));
  // The notes differ only in their seed, so equality looks at the seed and matching commitments do
  // not make notes equal.
  EXPECT_FALSE(a == b);
  // A new note's ephemeral secret comes from its seed when the seed derives one, fresh otherwise.
  EXPECT_EQ(velmont_note_esk(a), *velmont_rseed_derive_esk(seed));
  EXPECT_NE(velmont_note_esk(b), velmont_note_esk(b));
  // Every input changes the commitment.
  const auto other = address_of(random_ivk(rng), rng);
  std::set<std::array<std::uint8_t, 32>> cmus;
  // a comes first, then one variation each of value, address and seed. Four distinct results show
  // that none of these is ignored.
  for (const auto& n : {a, Note(addr, NoteValue::from_raw(43), seed), Note(other, NoteValue::from_raw(42), seed),
                        Note(addr, NoteValue::from_raw(42), drp212_seed(rng))})
    cmus.insert(velmont_note_cmu(n).to_bytes());
  EXPECT_EQ(cmus.size(), 4u);
}

TEST(VelmontNote, NullifierDependsOnKeyAndPositionOnly) {
  std::mt19937_64 rng(0x4e46);
  const auto addr = address_of(random_ivk(rng), rng);
  const Note n(addr, NoteValue::zero(), drp212_seed(rng));
  const auto nk = ternak::ternak_subgroup_mul(GEN_PROOF_KEY(), ternak::ternak_scalar_random());
  const auto nk2 = ternak::ternak_subgroup_mul(GEN_PROOF_KEY(), ternak::ternak_scalar_random());
  const auto cm = velmont_note_commitment(n);
  std::set<Nullifier> seen;
  // The last two positions share their low 32 bits, so cutting the position to 32 bits would make
  // their nullifiers collide and leave three in the set.
  for (std::uint64_t pos : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xffffffff},
                            std::numeric_limits<std::uint64_t>::max()}) {
    // Rebuilds the PRF's input as the commitment plus position times a fixed generator. At
    // position 0 the added term is the identity, which leaves the commitment itself.
    const auto rho = ternak::ternak_point_add(
        cm.p, ternak::ternak_point_mul(GEN_NULLIFIER_POSITION().p, ternak::ternak_scalar_from_u64(pos)));
    const auto nf = velmont_note_nullifier(n, nk, pos);
    EXPECT_EQ(nf.bytes, velmont_prf_nf(nk, ternak::SubgroupPoint::unchecked(rho))) << pos;
    EXPECT_NE(nf, velmont_note_nullifier(n, nk2, pos)) << pos;
    seen.insert(nf);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(velmont_note_commitment(n) == cm);  // the commitment has no position
}

TEST(VelmontNote, CommitmentBytesMustBeCanonical) {
  // Minus one is the modulus less one, the largest canonical value, so it has to be accepted and
  // survive the round trip.
  auto max = ternak::ternak_base_to_bytes(-ternak::TernakBase::one());
  auto cmu = velmont_note_commitment_from_bytes(max);
  ASSERT_TRUE(cmu.has_value());
  EXPECT_EQ(velmont_note_commitment_to_bytes(*cmu), max);
  // No carry is needed: the modulus is odd, so the lowest byte here is even and cannot be 0xff.
  max[0] += 1;  // the modulus
  EXPECT_FALSE(velmont_note_commitment_from_bytes(max).has_value());
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xff);
  EXPECT_FALSE(velmont_note_commitment_from_bytes(ff).has_value());
}
