/*
 * Checks the hashing layers from the bottom up. Pinned generators must equal what find_group_hash
 * derives for their message and personalisation, and that search must agree with single calls of
 * velmont_group_hash. The Pedersen hash, which rests on those generators, is compared with a slow
 * reference written here. The Merkle combine is in turn rebuilt from the Pedersen hash, and the
 * empty roots from the Merkle hash, so a fault low down tends to show in the later tests as well.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/panic.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/group_hash.hpp"
#include "velmont_crypto/pedersen.hpp"

using namespace velmont_crypto;
using ternak::ExtendedPoint;
using ternak::TernakScalar;

namespace {
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Reference Pedersen hash: one scalar multiplication per chunk, no window tables.
ExtendedPoint reference_hash(const std::array<bool, 6>& pers, const std::vector<std::uint8_t>& msg) {
  // The six personalisation bits come first, so message bit 0 is input bit 6. This offset sets all
  // the segment boundaries tested below.
  std::vector<bool> in(pers.begin(), pers.end());
  for (auto b : msg) in.push_back(b != 0);
  while (in.size() % 3) in.push_back(false);
  ExtendedPoint r = ExtendedPoint::identity();
  TernakScalar sixteen = ternak::ternak_scalar_from_u64(16);
  // Each chunk is three bits and each segment 63 chunks, so a new generator starts every 189 input
  // bits.
  for (std::size_t c = 0; c * 3 < in.size(); ++c) {
    std::size_t seg = c / 63, j = c % 63;
    // The first two bits choose 1 to 4 and the third negates: 000 gives 1 and 111 gives -4. No
    // chunk is worth zero.
    TernakScalar v = ternak::ternak_scalar_from_u64(1 + in[3 * c] + 2 * in[3 * c + 1]);
    if (in[3 * c + 2]) v = -v;
    // Chunk j of a segment weighs 16^j, so 111 in chunk 1 counts -4 * 16 = -64.
    for (std::size_t k = 0; k < j; ++k) v = v * sixteen;
    r = ternak::ternak_point_add(r, ternak::ternak_point_mul(PEDERSEN_GENERATORS()[seg].p, v));
  }
  return r;
}
}  // namespace

TEST(VelmontGroupHash, PinnedGeneratorsAreDerivedFromTheUrs) {
  EXPECT_EQ(kGroupHashUrs, "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  std::vector<ternak::SubgroupPoint> all;
  for (std::uint8_t i = 0; i < 6; ++i) {
    // The message is the segment index as four bytes, lowest first.
    std::vector<std::uint8_t> m = {i, 0, 0, 0};
    EXPECT_EQ(PEDERSEN_GENERATORS()[i], find_group_hash(m, "Dravo_PH")) << int(i);
    all.push_back(PEDERSEN_GENERATORS()[i]);
  }
  // Message and personalisation together must be unique: "r" occurs under two personalisations,
  // and the empty message under three.
  struct Fixed {
    const ternak::SubgroupPoint& pinned;
    const char* msg;
    const char* pers;
  } fixed[] = {{GEN_SPENDING_KEY(), "", "Dravo_G_"},       {GEN_PROOF_KEY(), "", "Dravo_H_"},
               {GEN_NOTE_COMMIT_RANDOMNESS(), "r", "Dravo_PH"}, {GEN_NULLIFIER_POSITION(), "", "Dravo_J_"},
               {GEN_VALUE_COMMIT_VALUE(), "v", "Dravo_cv"},  {GEN_VALUE_COMMIT_RANDOMNESS(), "r", "Dravo_cv"}};
  for (const auto& f : fixed) {
    EXPECT_EQ(f.pinned, find_group_hash(bytes_of(f.msg), f.pers)) << f.pers << f.msg;
    all.push_back(f.pinned);
  }
  // Twelve points give 66 pairs. Were two segment generators equal, exchanging the contents of
  // those segments would leave the hash unchanged. The identity needs its own check because it
  // also passes the torsion test.
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(ternak::ternak_point_is_torsion_free(all[i].p).to_bool_vartime());
    EXPECT_FALSE(ternak::ternak_point_is_identity(all[i].p).to_bool_vartime());
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_FALSE(all[i] == all[j]) << i << " " << j;
  }
}

TEST(VelmontGroupHash, RejectsNonPointsAndBadPersonalisation) {
  // About half of all digests are not point encodings: some counter among the first few must miss,
  // and find_group_hash skips exactly those.
  std::vector<std::uint8_t> m = {'x', 0};
  int misses = 0;
  for (int c = 0; c < 16; ++c) {
    m[1] = static_cast<std::uint8_t>(c);
    if (!velmont_group_hash(m, "Dravo_PH")) ++misses;
  }
  EXPECT_GT(misses, 0);
  // The search gets only 'x' and appends the counter itself, which is why m[1] stands in for it in
  // the single calls around this.
  std::uint8_t first = find_group_hash_counter({m.data(), 1}, "Dravo_PH");
  for (std::uint8_t c = 0; c < first; ++c) {
    m[1] = c;
    EXPECT_FALSE(velmont_group_hash(m, "Dravo_PH"));
  }
  m[1] = first;
  EXPECT_TRUE(velmont_group_hash(m, "Dravo_PH"));
  // A different personalisation gives a different point.
  EXPECT_FALSE(find_group_hash({}, "Dravo_G_") == find_group_hash({}, "Dravo_H_"));
  // Nine and five characters are both refused; the accepted personalisations have eight.
  EXPECT_ANY_THROW((void)velmont_group_hash(m, "Dravo_PHX"));
  EXPECT_ANY_THROW((void)velmont_group_hash(m, "short"));
}

TEST(VelmontPedersen, MatchesReferenceAcrossSegmentBoundaries) {
  auto nc = PedersenPersonalisation::note_commit();
  // Empty message: chunks 111 and 111 give -4 - 64 = -68 times G_0.
  EXPECT_EQ(pedersen_hash(nc, {}).p,
            ternak::ternak_point_mul(PEDERSEN_GENERATORS()[0].p, -ternak::ternak_scalar_from_u64(68)));
  std::mt19937_64 rng(7);
  // With the six leading bits, 183 fills segment 0 (189 bits), 372 fills two segments (378) and
  // 1128 fills all six (1134). The lengths near 183 cover padding on both sides of the first
  // boundary.
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 182u, 183u, 184u, 185u, 372u, 510u, 1128u}) {
    std::vector<std::uint8_t> bits(len);
    for (auto& b : bits) b = rng() & 1;
    EXPECT_EQ(pedersen_hash(nc, bits).p, reference_hash(pedersen_personalisation_bits(nc), bits)) << len;
  }
  // 189 input bits use G_0 alone; one more bit a opens segment 1 with [1 + a] G_1.
  std::vector<std::uint8_t> full(183, 0);
  ExtendedPoint seg0 = pedersen_hash(nc, full).p;
  full.push_back(1);
  // The 190th bit is padded to the chunk 100, worth 1 + 1 = 2 at weight 1, hence the doubling of
  // G_1.
  EXPECT_EQ(pedersen_hash(nc, full).p,
            ternak::ternak_point_add(seg0, ternak::ternak_point_double(PEDERSEN_GENERATORS()[1].p)));
  // 1129 + 6 = 1135 bits need 379 chunks, one more than six generators cover.
  std::vector<std::uint8_t> too_long(1129, 1);
  EXPECT_THROW((void)pedersen_hash(nc, too_long), platform::Panic);
  EXPECT_NO_THROW((void)pedersen_hash(nc, std::vector<std::uint8_t>(1128, 1)));
  // Byte form: bits least significant first.
  std::uint8_t byte = 0x05;
  EXPECT_EQ(pedersen_hash_bytes(nc, {std::span<const std::uint8_t>(&byte, 1)}).p,
            pedersen_hash(nc, std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}).p);
}

TEST(VelmontPedersen, PersonalisationLevels) {
  // Level 62 is the last one allowed. 63 would set all six bits, which is the note commitment's
  // personalisation, and the two uses would no longer be kept apart.
  EXPECT_NO_THROW((void)pedersen_personalisation_bits(PedersenPersonalisation::merkle_level(62)));
  try {
    (void)pedersen_personalisation_bits(PedersenPersonalisation::merkle_level(63));
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_NE(std::string(e.what()).find("assertion failed: num < 63"), std::string::npos);
  }
  // 37 = 1 + 4 + 32, written lowest bit first.
  auto b = pedersen_personalisation_bits(PedersenPersonalisation::merkle_level(37));
  EXPECT_EQ(b, (std::array<bool, 6>{true, false, true, false, false, true}));
}

TEST(VelmontMerkle, CombineAndEmptyRoots) {
  std::array<std::uint8_t, 32> a{}, b{};
  for (int i = 0; i < 32; ++i) {
    a[i] = static_cast<std::uint8_t>(i * 7 + 1);
    b[i] = static_cast<std::uint8_t>(200 - i);
  }
  // Clears bits 254 and 255, so that setting the top bit further down is a real change.
  a[31] &= 0x3f;
  b[31] &= 0x3f;
  auto p0 = merkle_combine(0, a, b);
  EXPECT_FALSE(p0 == merkle_combine(1, a, b));
  EXPECT_FALSE(p0 == merkle_combine(0, b, a));
  // Only 255 bits of each node enter the hash, so the top bit must make no difference.
  auto a_top = a, b_top = b;
  a_top[31] |= 0x80;
  b_top[31] |= 0x80;
  EXPECT_EQ(p0, merkle_combine(0, a_top, b_top));
  // The combine is the u-coordinate of the level-personalised hash of 255 + 255 bits.
  std::vector<std::uint8_t> bits;
  for (auto* src : {&a, &b})
    for (int i = 0; i < 255; ++i) bits.push_back(((*src)[i >> 3] >> (i & 7)) & 1);
  EXPECT_EQ(p0, ternak::ternak_point_to_affine(pedersen_hash(PedersenPersonalisation::merkle_level(0), bits).p).u);

  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  EXPECT_EQ(velmont_empty_leaf().repr, one);
  EXPECT_EQ(velmont_empty_root(0), velmont_empty_leaf());
  // Each empty root hashes two copies of the one below, at the level below: root 20 uses level 19.
  // Index 32 is the whole tree and 33 panics.
  EXPECT_EQ(velmont_empty_root(1), velmont_merkle_hash(0, velmont_empty_leaf(), velmont_empty_leaf()));
  EXPECT_EQ(velmont_empty_root(32), velmont_empty_tree_root());
  EXPECT_EQ(velmont_empty_root(20), velmont_merkle_hash(19, velmont_empty_root(19), velmont_empty_root(19)));
  EXPECT_THROW((void)velmont_empty_root(33), platform::Panic);
  EXPECT_EQ(velmont_empty_leaf().debug_string(),
            "Node { repr: \"0100000000000000000000000000000000000000000000000000000000000000\" }");
}
