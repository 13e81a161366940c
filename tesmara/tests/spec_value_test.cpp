/*
 * Checks encodings, wide reductions, note value sums, value commitments, the Merkle tree and
 * fixed-base multiplication against results reached by a second route. That route is plain field
 * arithmetic, a direct hash-to-curve or scalar multiplication call, or a fold over the tree levels
 * written out in the test. Inputs are constants or come from a generator with a fixed seed, so a
 * failing case repeats on the next run. Refusals are checked as well, through an absent value, an
 * empty optional or a panic whose text is matched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "corvantile/corvantile.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "tesmara_test_support/support.hpp"
#include "tesmara/tree.hpp"
#include "tesmara/value.hpp"

namespace tesmara {
namespace {

using test::point_mul;

TEST(TesmaraSpec, BaseAndScalarDecodingIsCanonicalOnly) {
  const Bytes32 p = test::base_modulus_bytes();
  EXPECT_FALSE(tesmara_base_from_bytes(p).has_value_vartime());
  Bytes32 p_minus_1 = p;
  p_minus_1[0] -= 1;  // p ends in ...01
  ASSERT_TRUE(tesmara_base_from_bytes(p_minus_1).has_value_vartime());
  EXPECT_EQ(tesmara_base_from_bytes(p_minus_1).value, -Fp::one());
  Bytes32 high = Bytes32{};
  // The top bit of byte 31 has weight 2^255, since 8 * 31 + 7 = 255. Both decoders must refuse
  // that number instead of reducing it or masking the bit away.
  high[31] = 0x80;
  EXPECT_FALSE(tesmara_base_from_bytes(high).has_value_vartime());
  EXPECT_FALSE(tesmara_scalar_from_bytes(high).has_value_vartime());
  // p < q: every canonical base encoding is a canonical scalar encoding, p itself included.
  EXPECT_TRUE(tesmara_scalar_from_bytes(p).has_value_vartime());
  EXPECT_EQ(tesmara_base_to_bytes(tesmara_base_from_bytes(p_minus_1).value), p_minus_1);

  EXPECT_FALSE(tesmara_nonzero_scalar_from_bytes(Bytes32{}).has_value_vartime());
  EXPECT_FALSE(tesmara_nonzero_scalar_from_bytes(high).has_value_vartime());
  Bytes32 one{};
  one[0] = 1;
  EXPECT_TRUE(tesmara_nonzero_scalar_from_bytes(one).has_value_vartime());
}

TEST(TesmaraSpec, WideReductions) {
  EXPECT_EQ(tesmara_to_scalar(Bytes64{}), Fq::zero());
  EXPECT_EQ(tesmara_to_base(Bytes64{}), Fp::zero());
  Bytes64 ff;
  ff.fill(0xFF);
  // 2^512 - 1 = X (X + 1) + X with X = 2^256 - 1.
  const Fq xq = Fq::from_limbs({~0ULL, ~0ULL, ~0ULL, ~0ULL});
  // The expected side is plain field arithmetic: X (X + 1) + X = (X + 1)^2 - 1. X is above the
  // modulus, so the comparison also needs from_limbs to reduce the limbs it is given.
  EXPECT_EQ(tesmara_to_scalar(ff), xq * (xq + Fq::one()) + xq);
  const Fp xp = Fp::from_limbs({~0ULL, ~0ULL, ~0ULL, ~0ULL});
  EXPECT_EQ(tesmara_to_base(ff), xp * (xp + Fp::one()) + xp);
  // Byte order: byte 32 weighs 2^256.
  Bytes64 b{};
  b[32] = 1;
  // xp + 1 is 2^256 modulo p, because xp came from the limbs of 2^256 - 1. A big-endian reading
  // would give byte 32 the weight 2^248 instead.
  EXPECT_EQ(tesmara_to_base(b), xp + Fp::one());
}

TEST(TesmaraSpec, PointEncodingsAndExtraction) {
  EXPECT_EQ(extract_p(MoraviPoint{}), Fp::zero());
  EXPECT_EQ(tesmara_point_to_bytes(MoraviPoint{}), Bytes32{});
  // Each point is built as [2k]G - [k]G, which equals [k]G but is reached through a doubling and a
  // subtraction; for k = 7 that is [14]G - [7]G. The affine conversion then serves as the
  // reference for both encoders and for the extracted x.
  for (std::uint64_t k : {1ULL, 2ULL, 7ULL, 123456789ULL}) {
    // A non-normalised projective form (Z != 1) must encode the same.
    const MoraviPoint p = point_mul(k).dbl() - point_mul(k);
    const MoraviAffine a = marso_curves::moravi_point_to_affine(p);
    EXPECT_EQ(tesmara_point_to_bytes(p), a.to_bytes());
    EXPECT_EQ(tesmara_point_to_bytes_vartime(p), a.to_bytes());
    EXPECT_EQ(extract_p(p), a.x);
    const auto back = tesmara_point_from_bytes(tesmara_point_to_bytes(p));
    ASSERT_TRUE(back.has_value_vartime());
    EXPECT_EQ(extract_p(back.value), a.x);
  }
}

TEST(TesmaraSpec, DiversifyHashIsTheHashOfTheDiversifier) {
  const std::array<std::uint8_t, 11> d0{};
  std::array<std::uint8_t, 11> d1{};
  d1[10] = 1;
  const auto h = marso_curves::moravi_hash_to_curve("dravo:Tesmara-gd");
  const MoraviPoint g0 = tesmara_diversify_hash(d0);
  EXPECT_FALSE(g0.is_identity_vartime());
  EXPECT_EQ(tesmara_point_to_bytes(g0), tesmara_point_to_bytes(h(std::span<const std::uint8_t>(d0))));
  EXPECT_NE(tesmara_point_to_bytes(g0), tesmara_point_to_bytes(tesmara_diversify_hash(d1)));
}

// The diversify hash of a received note (no table read or branch on d) and of an address being derived give
// the same point: fixed diversifiers, a key's own, and random ones until the two maps' branch pairs were all met.
TEST(TesmaraSpec, DiversifyHashFormsAgree) {
  using marso_curves::MoraviCurve;
  std::vector<std::array<std::uint8_t, 11>> ds{{}, {}, {}};
  ds[1].fill(0xff);
  ds[2][10] = 1;
  const DiversifierKey dk(Bytes32{7, 1, 3});
  const IncomingViewingKey ivk(dk, Fq::from_u64(424242));
  for (std::uint64_t j = 0; j < 8; ++j) {
    const DiversifierIndex at = DiversifierIndex::from_u64(j);
    ds.push_back(dk.diversifier(at).bytes);
    // An address derived at an index and one rebuilt from a stored note's diversifier.
    EXPECT_EQ(ivk.address_at(at).to_raw_bytes(), ivk.address(dk.diversifier(at)).to_raw_bytes()) << j;
  }
  const Fp a = MoraviCurve::iso_a(), b = Fp::from_mont(marso_curves::detail::moravi_iso_b);
  const Fp z = Fp::from_mont(marso_curves::detail::moravi_iso_z);
  // Repeats the first half of the simplified SWU map onto y^2 = x^3 + a x + b. With ta = z^2 u^4 +
  // z u^2 the first candidate is x1 = b (ta + 1) / (-a ta). The map keeps x1 when g(x1) is a
  // square and moves to a second candidate otherwise, so the answer tells which branch u takes.
  const auto takes_x1 = [&](const Fp& u) {  // g(x1) is a square
    const Fp z_u2 = z * u.square();
    const Fp ta = z_u2.square() + z_u2;
    // The inverse exists only for a nonzero ta, so u = 0 is outside what this helper handles.
    const Fp x1 = b * (ta + Fp::one()) * *(a * -ta).invert_vartime();
    return marso_curves::table_sqrt(marso_curves::moravi_base_sqrt_tables(), (x1.square() + a) * x1 + b)
        .first.to_bool_vartime();
  };
  const std::span<const std::uint8_t> prefix(reinterpret_cast<const std::uint8_t*>(kDiversifyHashDomain.data()),
                                             kDiversifyHashDomain.size());
  std::array<int, 4> met{};
  std::mt19937_64 rng(91);
  // The list is walked by index because the body appends to it. The loop goes on past the listed
  // inputs while one of the four counters is still zero, and the fixed seed makes the added
  // diversifiers the same on each run.
  for (std::size_t i = 0; i < ds.size() || std::count(met.begin(), met.end(), 0) > 0; ++i) {
    // Bounds the search, so that a branch pair which never turns up ends as a failure and not as
    // an endless loop.
    ASSERT_LT(i, 2000u) << "a branch pair never met";
    if (i == ds.size()) {
      std::array<std::uint8_t, 11> d;
      for (auto& x : d) x = static_cast<std::uint8_t>(rng());
      ds.push_back(d);
    }
    const auto [u0, u1] = marso_curves::hash_to_field<MoraviCurve>(MoraviCurve::kId, prefix, ds[i]);
    // The two answers form a two-bit index: u0 keeping its first candidate and u1 not keeping it
    // gives 2 * 1 + 0 = 2.
    ++met[2 * takes_x1(u0) + takes_x1(u1)];
    const MoraviPoint got = tesmara_diversify_hash(ds[i]);
    EXPECT_FALSE(got.is_identity_vartime()) << i;
    EXPECT_EQ(tesmara_point_to_bytes(got), tesmara_point_to_bytes(tesmara_diversify_hash_public(ds[i]))) << i;
  }
}

TEST(TesmaraSpec, CommitIvkIsTheCorvantileShortCommitment) {
  const Bytes32 ak = tesmara_point_to_bytes(point_mul(4242));
  for (std::uint64_t i = 1; i < 4; ++i) {
    const Fp nk = Fp::from_u64(1000 * i);
    const Fq rivk = Fq::from_u64(0x123456789ULL * i) * Fq::from_u64(0xFEDCBA987ULL);
    const auto ref = corvantile::tesmara_commit_ivk(extract_p(point_mul(4242)), nk, rivk);
    const auto got = tesmara_commit_ivk(ak, nk, rivk);
    ASSERT_TRUE(ref.present);
    ASSERT_TRUE(got.has_value_vartime());
    EXPECT_EQ(got.value, ref.value);
  }
  Bytes32 off{};
  // Finds the smallest nonzero x in byte 0 that belongs to no curve point. Such an encoding is in
  // range, so it is refused for want of a matching y.
  for (std::uint8_t x = 1;; ++x) {
    off[0] = x;
    if (!tesmara_point_from_bytes(off).has_value_vartime()) break;
  }
  EXPECT_PANIC((void)tesmara_commit_ivk(off, Fp::one(), Fq::one()), "ak of a full viewing key decodes");
}

// ak's bytes are checked without the table-driven square root: the commitment from bytes panics
// exactly when point decoding refuses them, and otherwise equals the one from the decoded x.
TEST(TesmaraSpec, CommitIvkTakesTheEncodingsPointDecodingTakes) {
  std::vector<Bytes32> encodings = {Bytes32{}, test::base_modulus_bytes(), tesmara_point_to_bytes(point_mul(77))};
  Bytes32 p_minus_1 = test::base_modulus_bytes();
  p_minus_1[0] -= 1;
  encodings.push_back(p_minus_1);
  for (std::uint8_t x = 0; x < 24; ++x) {
    Bytes32 b{};
    b[0] = x;
    encodings.push_back(b);
  }
  // n is fixed before the loop because the body grows the vector, and a test against size() would
  // never end. Each element is copied before its top bit, the sign of y, is set, so 28 encodings
  // become 56.
  for (std::size_t i = 0, n = encodings.size(); i < n; ++i) {
    Bytes32 odd = encodings[i];
    odd[31] |= 0x80;
    encodings.push_back(odd);
  }
  const Fp nk = Fp::from_u64(31337);
  const Fq rivk = Fq::from_u64(0xC0FFEE);
  int accepted = 0, refused = 0;
  for (const Bytes32& b : encodings) {
    const auto point = tesmara_point_from_bytes(b);
    if (point.has_value_vartime()) {
      ++accepted;
      const auto got = tesmara_commit_ivk(b, nk, rivk), want = tesmara_commit_ivk(extract_p(point.value), nk, rivk);
      EXPECT_EQ(got.has_value_vartime(), want.has_value_vartime());
      EXPECT_EQ(got.value, want.value);
    } else {
      ++refused;
      EXPECT_PANIC((void)tesmara_commit_ivk(b, nk, rivk), "ak of a full viewing key decodes");
    }
  }
  // Both outcomes must be well represented among the 56 encodings, or the loop could pass while
  // using a single branch.
  EXPECT_GT(accepted, 10);
  EXPECT_GT(refused, 10);
}

TEST(TesmaraSpec, Blake2bPersonalisationMustBeSixteenBytes) {
  auto h = blake2b256_with_personal("ZTxIdTesmaraHash");
  EXPECT_EQ(h.out_len(), 32u);
  EXPECT_PANIC((void)blake2b256_with_personal("short"), "16 bytes");
}

// ---- Values ----
TEST(TesmaraValue, SumsStayInRange) {
  // The bound is 2^64 - 1, as the NoteValue differences below confirm. Holding it in i128 lets max
  // + 1 and -max - 1 be formed without wrapping, so the refusal is decided by from_i128.
  const i128 max = kValueSumBound;
  const auto top = ValueSum::from_i128(max);
  const auto bottom = ValueSum::from_i128(-max);
  ASSERT_TRUE(top && bottom);
  EXPECT_FALSE(ValueSum::from_i128(max + 1));
  EXPECT_FALSE(ValueSum::from_i128(-max - 1));
  struct Case {
    i128 a, b;
    bool ok;
  } cases[] = {
      {max - 1, 1, true}, {max, 1, false}, {-max + 1, -1, true}, {-max, -1, false}, {max, -max, true}, {0, 0, true},
  };
  for (const auto& c : cases) {
    // Both operands must be in range themselves, since they are dereferenced without a check; only
    // their sum may leave the range. For max and 1 the sum is 2^64, and the result is empty.
    const auto s = *ValueSum::from_i128(c.a) + *ValueSum::from_i128(c.b);
    EXPECT_EQ(s.has_value(), c.ok) << static_cast<long long>(c.a) << " + " << static_cast<long long>(c.b);
    if (s) {
      EXPECT_EQ(s->inner(), c.a + c.b);
    }
  }
  EXPECT_EQ((NoteValue{0} - NoteValue{UINT64_MAX}).inner(), -max);
  EXPECT_EQ((NoteValue{UINT64_MAX} - NoteValue{0}).inner(), max);
}

TEST(TesmaraValue, MagnitudeSignAndCircuitForm) {
  EXPECT_EQ(ValueSum::zero().magnitude_sign(), (std::pair<std::uint64_t, Sign>{0, Sign::Positive}));
  EXPECT_EQ(ValueSum::from_i64(-5).magnitude_sign(), (std::pair<std::uint64_t, Sign>{5, Sign::Negative}));
  EXPECT_EQ(ValueSum::from_i128(-kValueSumBound)->magnitude_sign().first, UINT64_MAX);
  // The circuit form is the magnitude and the sign as field elements, so -5 becomes (5, p - 1).
  // Zero takes the sign 1, and an empty sum stays empty.
  const auto neg = value_sum_circuit_form(ValueSum::from_i64(-5));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->first, Fp::from_u64(5));
  EXPECT_EQ(neg->second, -Fp::one());  // p - 1
  const auto pos = value_sum_circuit_form(ValueSum::from_i64(0));
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->second, Fp::one());
  EXPECT_FALSE(value_sum_circuit_form(std::nullopt));
}

TEST(TesmaraValue, CommitmentsAreHomomorphic) {
  const ValueCommitTrapdoor r1(Fq::from_u64(1234567)), r2(Fq::from_u64(987654321));
  const auto cv = [](std::int64_t v, const ValueCommitTrapdoor& r) { return value_commitment_derive(ValueSum::from_i64(v), r); };
  // Value 0 gives [rcv] R.
  EXPECT_EQ(cv(0, r1), ValueCommitment(marso_curves::moravi_point_mul(value_commit_r(), r1.inner())));
  // v and -v differ by [2v] V.
  EXPECT_EQ(cv(7, r1) - cv(-7, r1), ValueCommitment(marso_curves::moravi_point_mul(value_commit_v(), Fq::from_u64(14))));
  EXPECT_EQ(cv(30, r1) + cv(-12, r2), cv(18, r1 + r2));
  // r1 is smaller than r2, so r1 - r2 wraps modulo the scalar field order, and the identity must
  // hold all the same.
  EXPECT_EQ(cv(30, r1) - cv(12, r2), cv(18, r1 - r2));
  // The extreme magnitudes reach the scalar field exactly.
  const ValueSum max = *ValueSum::from_i128(kValueSumBound);
  const ValueSum min = *ValueSum::from_i128(-kValueSumBound);
  EXPECT_EQ(value_commitment_derive(max, r1) + value_commitment_derive(min, r2), cv(0, r1 + r2));
  // Backs up the line above: if both extremes were reduced to zero, their sum would cancel as
  // well.
  EXPECT_NE(value_commitment_derive(max, r1), cv(0, r1));
}

TEST(TesmaraValue, GeneratorsAreTheDomainHashes) {
  const auto h = marso_curves::moravi_hash_to_curve("dravo:Tesmara-cv");
  EXPECT_EQ(ValueCommitment(value_commit_v()), ValueCommitment(h("v")));
  EXPECT_EQ(ValueCommitment(value_commit_r()), ValueCommitment(h("r")));
  // With equal generators [v] V + [r] R would depend on v + r alone, and one commitment could be
  // opened to different values.
  EXPECT_NE(ValueCommitment(value_commit_v()), ValueCommitment(value_commit_r()));
}

TEST(TesmaraValue, EncodingAndCoordinates) {
  const ValueCommitment c = value_commitment_derive(ValueSum::from_i64(-3), ValueCommitTrapdoor(Fq::from_u64(99)));
  const auto back = ValueCommitment::from_bytes(c.to_bytes());
  ASSERT_TRUE(back.has_value_vartime());
  EXPECT_EQ(back.value, c);
  const auto [x, y] = c.coordinates();
  EXPECT_EQ(x, tesmara_extract_commitment(c.inner()));
  EXPECT_EQ(y.square(), x.square() * x + Fp::from_u64(5));
  // The pair (0, 0) can mark the identity without ambiguity: it fails y^2 = x^3 + 5, so it is not
  // a curve point.
  EXPECT_EQ(ValueCommitment().coordinates(), (std::pair<Fp, Fp>{Fp::zero(), Fp::zero()}));
  EXPECT_EQ(tesmara_extract_commitment(MoraviPoint{}), Fp::zero());
  // x = 0 has no curve point with y^2 = 5 unless 5 is a square: search an x off the curve instead.
  Bytes32 off{};
  bool found = false;
  for (std::uint8_t x = 1; x < 64 && !found; ++x) {
    off[0] = x;
    found = !ValueCommitment::from_bytes(off).has_value_vartime();
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(ValueCommitment::from_bytes(Bytes32{}).has_value_vartime());  // the identity
}

TEST(TesmaraValue, BindingKeysMatchTheCommitments) {
  // Commitments to a zero net value: the binding key of the trapdoor sum verifies for the commitment sum.
  const ValueCommitTrapdoor r1(Fq::from_u64(11)), r2(Fq::from_u64(22));
  // The values 9 and -9 cancel and leave [r1 + r2] R, here [33] R, which is the public key of the
  // signing key 33. A nonzero net value would leave a multiple of V, and the two keys would
  // differ.
  const ValueCommitment sum = value_commitment_derive(ValueSum::from_i64(9), r1) +
                              value_commitment_derive(ValueSum::from_i64(-9), r2);
  const auto bsk = into_bsk(r1 + r2);
  const auto bvk = into_bvk(sum);
  EXPECT_EQ(bsk.verification_key(), bvk);
  const std::array<std::uint8_t, 32> sighash{7};
  EXPECT_TRUE(bvk.verify(sighash, bsk.sign(sighash)).ok());
  EXPECT_EQ(reddsa::redmoravi_binding_base_bytes(), ValueCommitment(value_commit_r()).to_bytes());
}

// ---- Tree ----
TEST(TesmaraTree, EmptyRoots) {
  EXPECT_EQ(tesmara_empty_root(0), tesmara_empty_leaf());
  EXPECT_EQ(tesmara_empty_leaf().inner, Fp::from_u64(2));
  EXPECT_EQ(tesmara_empty_root(32), tesmara_empty_root_32());
  for (std::uint8_t l = 0; l < 32; ++l)
    EXPECT_EQ(tesmara_empty_root(l + 1), tesmara_merkle_combine(l, tesmara_empty_root(l), tesmara_empty_root(l)));
  EXPECT_PANIC((void)tesmara_empty_root(33), "index out of bounds");
}

TEST(TesmaraTree, PathRoots) {
  std::array<MerkleHashTesmara, 32> siblings;
  // In an empty tree the sibling at level l is the empty root of height l. Left and right are then
  // equal at each level, so the position cannot change the root.
  for (std::uint8_t l = 0; l < 32; ++l) siblings[l] = tesmara_empty_root(l);
  // A leaf in an otherwise empty tree: every position gives the empty root for the empty leaf.
  for (std::uint32_t pos : {0u, 1u, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_EQ(tesmara_merkle_path_from_parts(pos, siblings).root(Fp::from_u64(2)), tesmara_empty_root_32());

  // Distinct siblings make the left and right order matter, which the equal ones above cannot
  // show.
  for (std::uint8_t l = 0; l < 32; ++l) siblings[l] = MerkleHashTesmara{Fp::from_u64(1000 + l)};
  // The lowest hex digit 8 has bits 0 to 2 clear and bit 3 set, so the node is the left input at
  // levels 0 to 2 and the right input at level 3.
  const MerklePath path = tesmara_merkle_path_from_parts(0x12345678u, siblings);
  const Fp leaf = Fp::from_u64(42);
  // Left/right order by position bit, level by level.
  MerkleHashTesmara node{leaf};
  for (std::uint8_t l = 0; l < 32; ++l)
    node = ((path.position >> l) & 1) ? tesmara_merkle_combine(l, siblings[l], node)
                                       : tesmara_merkle_combine(l, node, siblings[l]);
  EXPECT_EQ(path.root(leaf), node);
  // Flipping one bit swaps the two inputs at that level, tried at the lowest, a middle and the top
  // level.
  for (int bit : {0, 13, 31}) {
    MerklePath flipped = path;
    flipped.position ^= 1u << bit;
    EXPECT_NE(flipped.root(leaf), node) << bit;
  }
  EXPECT_PANIC((void)tesmara_merkle_path_from_parts(0, std::span(siblings).first(31)), "32 sibling");
}

}  // namespace
}  // namespace tesmara

#include "fixed_base.hpp"

namespace tesmara {
namespace {

TEST(TesmaraFixedBase, CombAgreesWithTheGenericMultiplication) {
  const MoraviPoint base = test::point_mul(987654321);
  const detail::FixedBase comb(base);
  const Fq big = Fq::from_limbs({~0ULL, ~0ULL, ~0ULL, 0x3FFFFFFFFFFFFFFFULL});  // 2^254 - 1, every digit 31
  // Every 5-bit digit 16, the largest magnitude, each carrying into the next.
  const Fq halves = Fq::from_limbs({0x0842108421084210ULL, 0x1084210842108421ULL, 0x2108421084210842ULL,
                                    0x0210842108421084ULL});
  // 15, 16 and 17 straddle the largest digit magnitude, where a carry into the next digit starts
  // to matter. The negated scalars reach values close to the field order.
  std::vector<Fq> scalars = {Fq::zero(),       Fq::one(),        -Fq::one(),      big,
                             Fq::from_u64(8),  Fq::from_u64(0x88888888), Fq::from_u64(16), Fq::from_u64(17),
                             Fq::from_u64(15), halves,           -halves};
  for (std::uint64_t i = 1; i < 6; ++i) scalars.push_back(Fq::from_u64(i * 0x9E3779B97F4A7C15ULL) * big);
  for (const Fq& s : scalars)
    EXPECT_EQ(ValueCommitment(comb.mul(s)), ValueCommitment(marso_curves::moravi_point_mul(base, s))) << s;
  // The 64-bit entry point is compared with the same number lifted into the scalar field;
  // 0x842108421084210 is the low limb of halves, again digits of 16.
  for (std::uint64_t v : {0ULL, 1ULL, 8ULL, 16ULL, 0x842108421084210ULL, 0x8888888888888888ULL, 0xFFFFFFFFFFFFFFFFULL})
    EXPECT_EQ(ValueCommitment(comb.mul_u64(v)), ValueCommitment(marso_curves::moravi_point_mul(base, Fq::from_u64(v))))
        << v;
}

}  // namespace
}  // namespace tesmara
