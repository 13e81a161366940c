/*
 * Tests the scalars modulo r and the curve points: decoding, group law, subgroup membership and
 * batch operations. A point is encoded as 32 little-endian bytes of v, with the sign of u in the
 * top bit of byte 31. Test points come from small v that decode; the cofactor turns them into
 * subgroup points, and multiplying by r leaves their torsion part. The torsion check and the
 * subgroup decoder are compared with [r]P computed bit by bit, and the batch functions with their
 * one-at-a-time counterparts.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ternak/point.hpp"
#include "ternak/scalar.hpp"

using namespace ternak;
using Bytes = std::array<std::uint8_t, 32>;

namespace {
// Bytes 8 to 31 stay zero, so the sign bit is clear and the value is below q: as an encoding it is
// canonical for every v.
Bytes le_of_u64(std::uint64_t v) {
  Bytes b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}
// q - 1 little-endian, the v of the order-2 point.
Bytes q_minus_1() {
  Bytes b{};
  const std::uint64_t q[4] = {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                              0x73eda753299d7d48ULL};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) b[8 * i + j] = static_cast<std::uint8_t>(q[i] >> (8 * j));
  // The low byte of q is 0x01, so subtracting one needs no borrow. For the same reason the tests
  // get q back by adding one to byte 0 alone.
  b[0] -= 1;
  return b;
}
// A prime-order point: the first small v that decodes, times the cofactor.
ExtendedPoint some_subgroup_point(std::uint64_t start = 2) {
  for (std::uint64_t v = start;; ++v) {
    auto p = ternak_point_from_bytes(le_of_u64(v));
    if (p.has_value()) {
      auto q = ternak_point_mul_by_cofactor(p.value);
      // A v whose point has small order ends at the identity after the cofactor, so the search
      // moves on. Another start value, such as 100, lets a test ask for a second point.
      if (!ternak_point_is_identity(q).to_bool_vartime()) return q;
    }
  }
}
}  // namespace

TEST(TernakScalar, CanonicalDecodingBoundaries) {
  EXPECT_FALSE(ternak_scalar_from_bytes(kTernakOrderBytes).has_value());
  Bytes rm1 = kTernakOrderBytes;
  // r is an odd prime, so its low byte is not zero and no borrow reaches byte 1.
  rm1[0] -= 1;
  auto a = ternak_scalar_from_bytes(rm1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(ternak_scalar_to_bytes(a.value), rm1);
  // (r - 1) + 1 lands exactly on r, the smallest sum that has to be reduced.
  EXPECT_EQ(a.value + TernakScalar::one(), TernakScalar::zero());
  Bytes ff;
  ff.fill(0xff);
  EXPECT_FALSE(ternak_scalar_from_bytes(ff).has_value());
  auto z = ternak_scalar_from_bytes(Bytes{});
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z.value, TernakScalar::zero());
  // Round trip of values below r and the clear top nibble of every encoding.
  for (std::uint64_t s : {1ULL, 2ULL, 0xdeadbeefULL, ~0ULL}) {
    auto x = ternak_scalar_from_bytes(le_of_u64(s));
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(ternak_scalar_to_bytes(x.value), le_of_u64(s));
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ternak_scalar_to_bytes(ternak_scalar_random())[31] & 0xf0, 0);
}

TEST(TernakScalar, WideReductionAndLimbs) {
  std::array<std::uint8_t, 64> w{};
  EXPECT_EQ(ternak_scalar_from_wide(w), TernakScalar::zero());
  // The low half is r itself, which from_bytes refuses; the wide decoder reduces it to zero
  // instead.
  for (int i = 0; i < 32; ++i) w[i] = kTernakOrderBytes[i];
  EXPECT_EQ(ternak_scalar_from_wide(w), TernakScalar::zero());
  // 2^256 mod r is R mod r, i.e. the Montgomery form of one read as a value: compare through arithmetic.
  w.fill(0);
  w[32] = 1;
  TernakScalar two256 = ternak_scalar_from_wide(w);
  // Limb 2 has weight 2^128 and byte 32 of the wide input has weight 2^256, so squaring the first
  // value must give the second.
  TernakScalar two128 = ternak_scalar_from_limbs({0, 0, 1, 0});
  EXPECT_EQ(two256, two128 * two128);
  // from_limbs takes values at or above r as well and reduces them, so r comes out as zero.
  EXPECT_EQ(ternak_scalar_from_limbs({detail::kR[0], detail::kR[1], detail::kR[2], detail::kR[3]}),
            TernakScalar::zero());
  EXPECT_EQ(ternak_scalar_from_u64(3) * ternak_scalar_from_u64(5), ternak_scalar_from_u64(15));
  // 3 - 5 drops below zero and must wrap to r - 2, the negation of 2.
  EXPECT_EQ(ternak_scalar_from_u64(3) - ternak_scalar_from_u64(5), -ternak_scalar_from_u64(2));
  TernakScalar a = TernakScalar::one(), b = a;
  // Only the top limb differs, so a comparison that stopped after the lower three would call the
  // two equal.
  b.l[3] ^= 1;
  EXPECT_FALSE(ternak_scalar_ct_eq(a, b).to_bool_vartime());
}

TEST(TernakPoint, EncodingCanonicalChecks) {
  Bytes id{};
  id[0] = 1;
  auto p = ternak_point_from_bytes(id);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(ternak_point_is_identity(p.value).to_bool_vartime());
  EXPECT_EQ(ternak_point_to_bytes(ExtendedPoint::identity()), id);
  Bytes id_signed = id;
  // The identity has u = 0, and -0 is 0: a set sign bit would be a second encoding of the same
  // point, so it is refused.
  id_signed[31] = 0x80;
  EXPECT_FALSE(ternak_affine_from_bytes(id_signed).has_value());

  // (0, -1): accepted plainly, small order, refused by the subgroup decoder; with the sign bit refused.
  Bytes two = q_minus_1();
  auto t = ternak_point_from_bytes(two);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(ternak_point_is_small_order(t.value).to_bool_vartime());
  EXPECT_FALSE(ternak_subgroup_point_from_bytes(two).has_value());
  // r is odd, so [r]T = T for a point T of order 2. The multiplier is taken as raw bytes here; as
  // a scalar modulo r it would be zero and give the identity.
  EXPECT_EQ(ternak_point_to_bytes(ternak_niels_mul_bytes(ternak_point_to_niels(t.value), kTernakOrderBytes)), two);
  Bytes two_signed = two;
  two_signed[31] |= 0x80;
  EXPECT_FALSE(ternak_point_from_bytes(two_signed).has_value());
  EXPECT_FALSE(ternak_subgroup_point_from_bytes(two_signed).has_value());

  // v = q (low 255 bits at or above q) and a v whose w is not a square.
  Bytes q = q_minus_1();
  q[0] += 1;
  EXPECT_FALSE(ternak_point_from_bytes(q).has_value());
  bool found_nonsquare = false;
  // These v are canonical and none of them gives u = 0, so a refusal can only come from a missing
  // square root.
  for (std::uint64_t v = 2; v < 64 && !found_nonsquare; ++v)
    found_nonsquare = !ternak_affine_from_bytes(le_of_u64(v)).has_value();
  EXPECT_TRUE(found_nonsquare);

  // v = 0 gives a point of order 4: small order, not the identity, cleared by the cofactor.
  auto four = ternak_point_from_bytes(Bytes{});
  ASSERT_TRUE(four.has_value());
  EXPECT_TRUE(ternak_point_is_small_order(four.value).to_bool_vartime());
  // The double is not the identity, which rules out orders 1 and 2 and tells this point apart from
  // (0, -1).
  EXPECT_FALSE(ternak_point_is_identity(ternak_point_double(four.value)).to_bool_vartime());
  EXPECT_TRUE(ternak_point_is_identity(ternak_point_mul_by_cofactor(four.value)).to_bool_vartime());

  // Every accepted encoding re-encodes to itself, also from a non-normalised point.
  for (std::uint64_t v = 1; v < 40; ++v) {
    for (std::uint8_t sign : {0, 0x80}) {
      Bytes e = le_of_u64(v);
      e[31] |= sign;
      auto d = ternak_point_from_bytes(e);
      // Skips each v that has no point on the curve, and v = 1 with the sign bit set, where u = 0.
      if (!d.has_value()) continue;
      EXPECT_EQ(ternak_point_to_bytes(d.value), e);
      ExtendedPoint scaled = ternak_point_add(d.value, ExtendedPoint::identity());
      EXPECT_EQ(ternak_point_to_bytes(scaled), e);
    }
  }
}

TEST(TernakPoint, GroupLaw) {
  ExtendedPoint P = some_subgroup_point(), Q = some_subgroup_point(100);
  EXPECT_FALSE(ternak_point_is_small_order(P).to_bool_vartime());
  EXPECT_TRUE(ternak_point_is_torsion_free(P).to_bool_vartime());
  EXPECT_TRUE(ternak_subgroup_point_from_bytes(ternak_point_to_bytes(P)).has_value());
  // The general addition gets two equal operands here and must agree with the doubling, without a
  // special case on the caller's side.
  EXPECT_EQ(ternak_point_add_niels(P, ternak_point_to_niels(P)), ternak_point_double(P));
  EXPECT_TRUE(ternak_point_is_identity(ternak_point_sub_niels(P, ternak_point_to_niels(P))).to_bool_vartime());
  EXPECT_EQ(ternak_point_add(P, Q), ternak_point_add(Q, P));
  EXPECT_EQ(ternak_point_add(ternak_point_add(P, Q), P), ternak_point_add(P, ternak_point_add(Q, P)));
  EXPECT_EQ(ternak_point_add(P, ternak_point_neg(P)), ExtendedPoint::identity());
  EXPECT_EQ(ternak_point_add_affine_niels(P, ternak_affine_to_niels(ternak_point_to_affine(Q))), ternak_point_add(P, Q));
  // The neutral element has an affine Niels form of its own, and adding it must leave P as it was.
  EXPECT_EQ(ternak_point_add_affine_niels(P, AffineNielsPoint::identity()), P);
  EXPECT_TRUE(ternak_point_is_identity(ternak_point_mul(P, TernakScalar::zero())).to_bool_vartime());
  EXPECT_EQ(ternak_point_mul(P, TernakScalar::one()), P);
  EXPECT_EQ(ternak_point_mul(P, ternak_scalar_from_u64(3)), ternak_point_add(ternak_point_double(P), P));
  for (int i = 0; i < 4; ++i) {
    TernakScalar a = ternak_scalar_random(), b = ternak_scalar_random();
    // Scalar sums and products wrap modulo r, which is harmless only because [r]P is the identity.
    // With a torsion part in P, dropping a multiple of r could change the result.
    EXPECT_EQ(ternak_point_add(ternak_point_mul(P, a), ternak_point_mul(P, b)), ternak_point_mul(P, a + b));
    EXPECT_EQ(ternak_point_mul(ternak_point_mul(P, a), b), ternak_point_mul(P, a * b));
  }
  // A point with a small-order component is outside the subgroup.
  auto four = ternak_point_from_bytes(Bytes{});
  ExtendedPoint mixed = ternak_point_add(P, four.value);
  EXPECT_FALSE(ternak_point_is_torsion_free(mixed).to_bool_vartime());
  EXPECT_FALSE(ternak_subgroup_point_from_bytes(ternak_point_to_bytes(mixed)).has_value());
  // Choice 0 picks the first point and choice 1 the second; swapping the arguments would invert
  // every selection.
  EXPECT_EQ(ternak_point_select(P, Q, Choice::from_bit(0)), P);
  EXPECT_EQ(ternak_point_select(P, Q, Choice::from_bit(1)), Q);
}

// [2^n] P in one call is n doublings, limb for limb, on subgroup, small-order and mixed points.
TEST(TernakPoint, RepeatedDoublingMatchesDoublingsInTurn) {
  const ExtendedPoint P = some_subgroup_point(), Q = some_subgroup_point(100);
  const auto four = ternak_point_from_bytes(Bytes{});
  ASSERT_TRUE(four.has_value());
  for (const ExtendedPoint& start : {P, Q, ExtendedPoint::identity(), four.value, ternak_point_add(P, four.value)}) {
    ExtendedPoint want = start;
    for (unsigned n = 1; n <= 6; ++n) {
      // The expected point gains one doubling per round, while the tested call begins again from
      // start: at n = 3, three doublings in turn meet one call with 3.
      want = ternak_point_double(want);
      const ExtendedPoint got = ternak_point_double_n(start, n);
      // The five coordinates are compared separately, because one point has many projective forms
      // and equality of points would not show a different scaling.
      for (const auto& [g, w] : {std::pair{got.u, want.u}, {got.v, want.v}, {got.z, want.z}, {got.t1, want.t1},
                                 {got.t2, want.t2}})
        EXPECT_EQ(g, w) << "n = " << n;
    }
  }
}

// The subgroup check against [r]P computed bit by bit, over subgroup points, the small-order points
// (orders 1 to 8, the multiples of an order-8 point) and their sums: only the first kind passes.
TEST(TernakPoint, TorsionCheckMatchesBitwiseMultiplicationByOrder) {
  // An order-8 point: a decodable point times r leaves its torsion component.
  ExtendedPoint t8 = ExtendedPoint::identity();
  for (std::uint8_t v = 2; v < 200; ++v) {
    Bytes b{};
    b[0] = v;
    auto p = ternak_point_from_bytes(b);
    if (!p.has_value()) continue;
    ExtendedPoint t = ternak_niels_mul_bytes(ternak_point_to_niels(p.value), kTernakOrderBytes);
    // [r]p has an order that divides 8. If two doublings, that is [4]t, do not reach the identity,
    // the order is exactly 8.
    if (!ternak_point_is_identity(ternak_point_double(ternak_point_double(t))).to_bool_vartime()) {
      t8 = t;
      break;
    }
  }
  // If the search found nothing, t8 is still the identity and the test stops here instead of
  // running on eight equal points.
  ASSERT_FALSE(ternak_point_is_identity(ternak_point_double(ternak_point_double(t8))).to_bool_vartime());
  std::vector<ExtendedPoint> torsion{ExtendedPoint::identity()};
  // Entry i is [i]t8, so the orders from entry 0 to entry 7 are 1, 8, 4, 8, 2, 8, 4, 8.
  for (int i = 1; i < 8; ++i) torsion.push_back(ternak_point_add(torsion.back(), t8));
  const ExtendedPoint P = some_subgroup_point(), Q = some_subgroup_point(100);
  for (std::size_t i = 0; i < torsion.size(); ++i) {
    for (const ExtendedPoint& s : {ExtendedPoint::identity(), P, Q, ternak_point_add(P, Q)}) {
      const ExtendedPoint x = ternak_point_add(s, torsion[i]);
      const bool bitwise =
          ternak_point_is_identity(ternak_niels_mul_bytes(ternak_point_to_niels(x), kTernakOrderBytes)).to_bool_vartime();
      EXPECT_EQ(ternak_point_is_torsion_free(x).to_bool_vartime(), bitwise) << "torsion multiple " << i;
      // s vanishes under r, leaving [r * i]t8. As r is odd, this is the identity only when 8
      // divides i, which among 0 to 7 means i = 0.
      EXPECT_EQ(bitwise, i == 0) << "torsion multiple " << i;
    }
  }
}

TEST(TernakPoint, BatchDecodingAndNormalisation) {
  std::vector<Bytes> enc;
  for (std::uint64_t v = 0; v < 24; ++v) enc.push_back(le_of_u64(v));
  Bytes bad = q_minus_1();
  bad[0] += 1;
  // The refused encoding, v = q, stands between good ones, so a failure that shifted or spoiled
  // the results of its neighbours would show.
  enc.insert(enc.begin() + 3, bad);
  Bytes id_signed{};
  id_signed[0] = 1;
  id_signed[31] = 0x80;
  enc.push_back(id_signed);
  auto batch = ternak_affine_batch_from_bytes(enc);
  ASSERT_EQ(batch.size(), enc.size());
  for (std::size_t i = 0; i < enc.size(); ++i) {
    auto one = ternak_affine_from_bytes(enc[i]);
    ASSERT_EQ(batch[i].has_value(), one.has_value()) << i;
    if (one.has_value()) {
      EXPECT_EQ(batch[i].value, one.value) << i;
    }
  }
  EXPECT_TRUE(ternak_affine_batch_from_bytes({}).empty());

  ternak_point_batch_normalize({}, {});
  ExtendedPoint P = some_subgroup_point();
  // The second and fourth entries are the same point reached by doubling and by addition, and the
  // identity sits between them; each must normalise as it does alone.
  std::vector<ExtendedPoint> pts = {P, ternak_point_double(P), ExtendedPoint::identity(), ternak_point_add(P, P)};
  std::vector<TernakAffinePoint> out(pts.size());
  ternak_point_batch_normalize(pts, out);
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(out[i], ternak_point_to_affine(pts[i]));
  // Room for one result against four points: the sizes must match, and the call has to throw.
  std::vector<TernakAffinePoint> short_out(1);
  EXPECT_ANY_THROW(ternak_point_batch_normalize(pts, short_out));
}

namespace {
// The subgroup decode through the other production path: the batch decoder (an inversion, then the root
// of the quotient) and [r]P bit by bit.
CtOption<SubgroupPoint> reference_subgroup_decode(const Bytes& b) {
  auto a = ternak_affine_batch_from_bytes(std::vector<Bytes>{b})[0];
  if (!a.has_value()) return {};
  ExtendedPoint p = ExtendedPoint::from_affine(a.value);
  Choice in = ternak_point_is_identity(ternak_niels_mul_bytes(ternak_point_to_niels(p), kTernakOrderBytes));
  // The point is passed on even when it lies outside the subgroup; the flag carries the verdict,
  // so callers check has_value before comparing values.
  return {SubgroupPoint{p}, in};
}
// Same search as in the torsion test, whose assertion requires a hit below v = 200, so the
// one-byte counter gets there before it could wrap.
ExtendedPoint order8_point() {
  for (std::uint8_t v = 2;; ++v) {
    auto p = ternak_point_from_bytes(le_of_u64(v));
    if (!p.has_value()) continue;
    ExtendedPoint t = ternak_niels_mul_bytes(ternak_point_to_niels(p.value), kTernakOrderBytes);
    if (!ternak_point_is_identity(ternak_point_double(ternak_point_double(t))).to_bool_vartime()) return t;
  }
}
}  // namespace

TEST(TernakPoint, SubgroupDecodeCases) {
  const ExtendedPoint P = some_subgroup_point(), t8 = order8_point();
  const Bytes p = ternak_point_to_bytes(P);
  Bytes id{};
  id[0] = 1;
  Bytes id_signed = id, minus_one_signed = q_minus_1(), p_signed = p, q = q_minus_1(), high = p;
  id_signed[31] |= 0x80;
  minus_one_signed[31] |= 0x80;
  // Flipped, not set, because p may already carry the sign bit. The same v with the other sign is
  // the negated point, which is also in the subgroup.
  p_signed[31] ^= 0x80;
  q[0] += 1;
  high[31] = 0x7f;  // v above q with the sign bit clear
  Bytes p_plus_q = p;  // v + q: the same v, not canonical
  {
    const Bytes qb = [] { Bytes b = q_minus_1(); b[0] += 1; return b; }();
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // A byte sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1: 0xff + 0x02 stores 0x01
      // and carries 1.
      unsigned s = p[i] + qb[i] + carry;
      p_plus_q[i] = static_cast<std::uint8_t>(s);
      carry = s >> 8;
    }
  }
  Bytes nonsquare{};
  for (std::uint64_t v = 2; v < 64; ++v)
    if (!ternak_affine_from_bytes(le_of_u64(v)).has_value()) {
      nonsquare = le_of_u64(v);
      break;
    }
  // All zero bytes mean that no v was found. They cannot be mistaken for a hit, since v = 0 does
  // decode.
  ASSERT_NE(nonsquare, Bytes{});
  struct Case {
    const char* name;
    Bytes enc;
    bool accepted;
  };
  // Among the torsion cases, [3]t8 has order 8 again because 3 is odd, and two doublings of t8
  // give [4]t8, the point of order 2.
  const Case cases[] = {
      {"identity", id, true},
      {"prime-order point", p, true},
      {"its negation", p_signed, true},
      {"order 2 (0, -1)", q_minus_1(), false},
      {"order 4 (v = 0)", Bytes{}, false},
      {"order 8", ternak_point_to_bytes(t8), false},
      {"order 8 times 3", ternak_point_to_bytes(ternak_point_mul(t8, ternak_scalar_from_u64(3))), false},
      {"prime-order plus order 2", ternak_point_to_bytes(ternak_point_add(P, ternak_point_double(ternak_point_double(t8)))), false},
      {"prime-order plus order 8", ternak_point_to_bytes(ternak_point_add(P, t8)), false},
      {"sign bit on u = 0, v = 1", id_signed, false},
      {"sign bit on u = 0, v = -1", minus_one_signed, false},
      {"v = q", q, false},
      {"v + q", p_plus_q, false},
      {"v above q", high, false},
      {"w not a square", nonsquare, false},
  };
  for (const Case& c : cases) {
    auto d = ternak_subgroup_point_from_bytes(c.enc);
    EXPECT_EQ(d.has_value(), c.accepted) << c.name;
    // The reference must give the listed verdict too, so a wrong entry in the table is not taken
    // for a decoder error.
    EXPECT_EQ(reference_subgroup_decode(c.enc).has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(ternak_point_to_bytes(d.value), c.enc) << c.name;
    }
  }
}

// Random encodings (mostly not on the curve or outside the subgroup), random subgroup points, the same
// with each torsion component, and with the sign flipped: same verdict and point as the reference.
TEST(TernakPoint, SubgroupDecodeMatchesReferenceOnRandomEncodings) {
  const ExtendedPoint P = some_subgroup_point(), t8 = order8_point();
  std::vector<Bytes> encs;
  for (int i = 0; i < 300; ++i) {
    Bytes b = ternak_base_to_bytes(ternak_base_random());
    // A canonical encoding has its top bit clear, so this sets the sign bit for i from 128 to 255
    // and leaves the others alone.
    b[31] ^= static_cast<std::uint8_t>(i & 0x80);
    encs.push_back(b);
    Bytes raw = ternak_base_to_bytes(ternak_base_random());
    // The top byte of q is 0x73, so low bits of at least 0x74 put v above q. For i = 130, i & 0x8b
    // is 0x82 and the sum 0xf6: sign bit set, 0x76 below it.
    raw[31] |= static_cast<std::uint8_t>(0x74 + (i & 0x8b));  // at or above q, either sign
    encs.push_back(raw);
  }
  ExtendedPoint tk = ExtendedPoint::identity();
  for (int i = 0; i < 64; ++i) {
    const ExtendedPoint s = ternak_point_mul(P, ternak_scalar_random());
    // tk steps through the multiples of t8 and is the identity in every eighth round, where s + tk
    // is a subgroup point again.
    tk = ternak_point_add(tk, t8);
    for (const ExtendedPoint& x : {s, ternak_point_add(s, tk), ternak_point_neg(ternak_point_add(s, tk))}) {
      Bytes e = ternak_point_to_bytes(x);
      encs.push_back(e);
      e[31] ^= 0x80;
      encs.push_back(e);
    }
  }
  int accepted = 0, on_curve = 0;
  for (const Bytes& e : encs) {
    auto d = ternak_subgroup_point_from_bytes(e);
    auto r = reference_subgroup_decode(e);
    // Counts what the plain decoder takes, in or out of the subgroup, so on_curve - accepted is
    // the number of points refused for their torsion alone.
    on_curve += ternak_point_from_bytes(e).has_value();
    ASSERT_EQ(d.has_value(), r.has_value());
    if (d.has_value()) {
      ++accepted;
      EXPECT_EQ(d.value, r.value);
      EXPECT_EQ(ternak_point_to_bytes(d.value), e);
    }
  }
  // Both verdicts occur often, on and off the curve.
  EXPECT_GT(accepted, 64);
  EXPECT_GT(on_curve - accepted, 64);
  EXPECT_GT(static_cast<int>(encs.size()) - on_curve, 64);
}
