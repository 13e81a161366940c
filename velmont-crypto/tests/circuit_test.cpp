/*
 * Checks the point and Pedersen hash gadgets against native curve arithmetic, after first checking
 * the constant tables they look their windows up in. A typical test allocates a witness, runs one
 * gadget inside delta to pin its exact cost, compares the assigned result with the native one, and
 * then changes a result variable to see that some constraint holds it in place. Shape tests repeat
 * a layout without values and expect equal constraints. The closing tests rebuild the
 * multiplications and the hash from single public operations and expect the same constraints and
 * the same auxiliary values.
 */
#include <gtest/gtest.h>

#include "circuit_support.hpp"
#include "velmont_crypto/circuit/constants.hpp"
#include "velmont_crypto/circuit/pedersen_hash.hpp"
#include "velmont_crypto/circuit/point.hpp"
#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/pedersen.hpp"

using namespace velmont_crypto;
using namespace circuit_test;
using karvel::R1csError;
using karvel::ShapeConstraintSystem;
using ternak::ternak_point_add;
using ternak::ternak_point_mul;
using ternak::ternak_scalar_from_u64;

namespace {


// [k * base^w] as a Ternak scalar.
TernakScalar scaled_power(std::uint64_t k, std::uint64_t base, std::size_t w) {
  TernakScalar s = ternak_scalar_from_u64(k);
  // Multiplies in the scalar field, once per window: k = 5, base = 8, w = 2 gives 5 * 8 * 8 = 320.
  for (std::size_t i = 0; i < w; ++i) s = s * ternak_scalar_from_u64(base);
  return s;
}

// Inverse of the map to Montgomery form: v = (x - 1) / (x + 1) and u = scale * x / y. The argument
// must have x != -1 and y != 0, because the inversions are used without looking at whether they
// succeeded; the point of order two, (0, 0), is therefore not for this function.
TernakAffinePoint edwards_from_montgomery(const CoordinatePair& m) {
  Scalar v = (m.first - Scalar::one()) * bls12_381::scalar_invert(m.first + Scalar::one()).value;
  Scalar u = montgomery_scale() * m.first * bls12_381::scalar_invert(m.second).value;
  return {u, v};
}

TEST(VelmontCircuitConstants, FixedBaseTablesHoldWindowMultiples) {
  struct Named {
    const FixedBaseTable& table;
    const ternak::SubgroupPoint& gen;
  } tables[] = {{proof_key_table(), GEN_PROOF_KEY()},
                {note_commit_randomness_table(), GEN_NOTE_COMMIT_RANDOMNESS()},
                {nullifier_position_table(), GEN_NULLIFIER_POSITION()},
                {value_commit_value_table(), GEN_VALUE_COMMIT_VALUE()},
                {value_commit_randomness_table(), GEN_VALUE_COMMIT_RANDOMNESS()},
                {spending_key_table(), GEN_SPENDING_KEY()}};
  for (const auto& t : tables) {
    EXPECT_EQ(t.table[0][1], (CoordinatePair{affine(t.gen.p).u, affine(t.gen.p).v}));
    // Entry 0 is the identity (0, 1), so a window whose bits are all zero leaves the sum
    // unchanged.
    for (std::size_t w = 0; w < kFixedBaseWindows; ++w)
      EXPECT_EQ(t.table[w][0], (CoordinatePair{Scalar::zero(), Scalar::one()})) << w;
    // Window 1 entry 1 is [8] G; a spread of windows checked entry by entry against scalar products.
    ExtendedPoint g8 = t.gen.p;
    // A window holds 3 bits, so each one weighs 2^3 times the one before: three doublings.
    for (int i = 0; i < 3; ++i) g8 = ternak::ternak_point_double(g8);
    EXPECT_EQ(t.table[1][1], (CoordinatePair{affine(g8).u, affine(g8).v}));
    for (std::size_t w : {0u, 1u, 2u, 41u, 83u})
      for (std::size_t k = 1; k < 8; ++k) {
        // Entry k of window w is [k * 8^w] G, for example [320] G for w = 2 and k = 5. Window 83
        // is the last of the 84 that cover 252 bits.
        auto p = affine(ternak_point_mul(t.gen.p, scaled_power(k, 8, w)));
        EXPECT_EQ(t.table[w][k], (CoordinatePair{p.u, p.v})) << w << " " << k;
      }
  }
}

TEST(VelmontCircuitConstants, PedersenWindowsAreMontgomeryMultiples) {
  const Scalar a = S(kMontgomeryA);
  // Squaring fixes the scale up to its sign, as both roots pass here.
  EXPECT_EQ(bls12_381::scalar_square(montgomery_scale()), -S(40964));
  const auto& win = pedersen_circuit_windows();
  for (std::size_t i = 0; i < kPedersenCircuitGenerators; ++i) {
    const ExtendedPoint& g = PEDERSEN_GENERATORS()[i].p;
    EXPECT_EQ(edwards_from_montgomery(win[i][0][0]), affine(g)) << i;
    // The curve equation is cheap and runs over every entry, but it accepts any point of the
    // curve. Whether an entry is the right multiple is tested by the scalar products below, for
    // windows 1, 30 and 62.
    for (std::size_t j = 0; j < kPedersenCircuitWindows; ++j)
      for (const auto& [x, y] : win[i][j]) EXPECT_EQ(y * y, x * x * x + a * x * x + x) << i << " " << j;
    // Entry m of window j is [(m + 1) * 16^j] G, so window 1 entry 2 is [48] G. The step is 16 and
    // not 8 because a 3-bit chunk stands for a signed digit from -4 to 4 without zero, and
    // neighbouring digits must not overlap.
    for (std::size_t j : {1u, 30u, 62u})
      for (std::size_t m = 0; m < 4; ++m)
        EXPECT_EQ(edwards_from_montgomery(win[i][j][m]), affine(ternak_point_mul(g, scaled_power(m + 1, 16, j))))
            << i << " " << j << " " << m;
  }
  // The point of order two maps to (0, 0); the identity has no image.
  EXPECT_EQ(montgomery_from_edwards({Scalar::zero(), -Scalar::one()}), (CoordinatePair{Scalar::zero(), Scalar::zero()}));
  EXPECT_EQ(panic_text([] { (void)montgomery_from_edwards({}); }), "we never encounter the point at infinity");
}

// Counts of variables and constraints an operation adds.
struct Delta {
  std::size_t aux, constraints;
  bool operator==(const Delta&) const = default;
};
// Runs the operation between two readings of the counters. The result of the operation leaves
// through a variable that f captures by reference; whatever is allocated before the call is not
// counted.
template <class F>
Delta delta(TestConstraintSystem& cs, F&& f) {
  std::size_t a = cs.num_aux(), c = cs.num_constraints();
  f();
  return {cs.num_aux() - a, cs.num_constraints() - c};
}

TEST(VelmontPointGadget, AllocateAddDoubleMatchNativeArithmetic) {
  std::mt19937_64 rng(1);
  auto small = small_order_points();
  std::vector<ExtendedPoint> pts = small;
  for (int i = 0; i < 3; ++i) pts.push_back(random_subgroup_point(rng));
  pts.push_back(random_curve_point(rng));
  // pts[0] to pts[3] have orders 1, 2, 4 and 8, so pts[4] is the first subgroup point. With its
  // negative in the list the pairs below include P + P, P + (-P) and sums with the identity.
  pts.push_back(ternak::ternak_point_neg(pts[4]));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    for (std::size_t j = 0; j < pts.size(); ++j) {
      TestConstraintSystem cs;
      std::optional<TernakPointVar> p, q;
      EXPECT_EQ(delta(cs, [&] { p = TernakPointVar::allocate(cs, pts[i]).value(); }), (Delta{5, 4}));
      q = TernakPointVar::allocate(cs, pts[j]).value();
      std::optional<TernakPointVar> sum, dbl;
      // The same cost for each pair shows that the addition has no separate layout for equal,
      // opposite or identity operands. A layout that depended on the values could not match the
      // one made at key generation.
      EXPECT_EQ(delta(cs, [&] { sum = p->add(cs, *q).value(); }), (Delta{6, 6}));
      EXPECT_EQ(delta(cs, [&] { dbl = p->doubled(cs).value(); }), (Delta{5, 5}));
      EXPECT_EQ(assigned(cs, *sum), affine(ternak_point_add(pts[i], pts[j]))) << i << " " << j;
      EXPECT_EQ(assigned(cs, *dbl), affine(ternak::ternak_point_double(pts[i])));
      EXPECT_TRUE(cs.is_satisfied()) << i << " " << j;
      EXPECT_TRUE(breaks_when_changed(cs, sum->u().variable()));
      EXPECT_TRUE(breaks_when_changed(cs, sum->v().variable()));
      EXPECT_TRUE(breaks_when_changed(cs, dbl->v().variable()));
    }
  }
  // A pair that is not on the curve is refused by the allocation constraint.
  TestConstraintSystem cs;
  ternak::TernakAffinePoint off{S(3), S(5)};
  (void)TernakPointVar::allocate(cs, ExtendedPoint::from_affine(off)).value();
  // Allocation adds four constraints, 0 to 3. The first three still hold for (3, 5), so index 3 is
  // the one that ties the coordinates to the curve.
  EXPECT_EQ(cs.first_unsatisfied(), std::optional<std::size_t>(3));
  // Without a point while values are asked for.
  TestConstraintSystem empty;
  auto r = TernakPointVar::allocate(empty, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, R1csError::Kind::AssignmentMissing);
}

TEST(VelmontPointGadget, SelectAndVariableBaseMultiplication) {
  std::mt19937_64 rng(2);
  ExtendedPoint base = random_subgroup_point(rng);
  TernakScalar k = random_scalar(rng);
  // Bits of every kind select the point or the identity.
  for (int kind = 0; kind < 3; ++kind)
    for (bool bit : {false, true}) {
      TestConstraintSystem cs;
      auto p = TernakPointVar::allocate(cs, base).value();
      // A negated bit is allocated with the opposite value, so b reads as `bit` in each of the
      // three kinds.
      CircuitBool b = kind == 0   ? CircuitBool::fixed(bit)
                      : kind == 1 ? CircuitBool::plain(WitnessBit::allocate(cs, bit).value())
                                  : CircuitBool::negated(WitnessBit::allocate(cs, !bit).value());
      std::optional<TernakPointVar> s;
      // A fixed bit costs as much as an allocated one here. The bit's own allocation came before
      // the call and is not part of the 2.
      EXPECT_EQ(delta(cs, [&] { s = p.select_or_identity(cs, b).value(); }), (Delta{2, 2}));
      // A default TernakAffinePoint is the identity, which is what a false bit has to select.
      EXPECT_EQ(assigned(cs, *s), bit ? affine(base) : TernakAffinePoint{});
      EXPECT_TRUE(cs.is_satisfied());
      EXPECT_TRUE(breaks_when_changed(cs, s->u().variable()));
    }
  struct Case {
    std::vector<bool> bits;
    ExtendedPoint expect;
  };
  // Bits run from the lowest up, so a one at index 0 followed by nine zeros is the scalar 1, and
  // {false, true, true} below is 2 + 4 = 6.
  std::vector<bool> one_bit(10, false);
  one_bit[0] = true;
  std::vector<Case> cases = {{scalar_bits(k), ternak_point_mul(base, k)},
                             {std::vector<bool>(17, false), ExtendedPoint::identity()},
                             {one_bit, base},
                             {{false, true, true}, ternak_point_mul(base, ternak_scalar_from_u64(6))}};
  for (const auto& c : cases) {
    TestConstraintSystem cs;
    auto p = TernakPointVar::allocate(cs, base).value();
    auto bits = alloc_bits(cs, c.bits);
    std::optional<TernakPointVar> r;
    std::size_t n = c.bits.size();
    // Each of the n bits costs a selection (2); each bit after the first also costs a doubling and
    // an addition (5 + 6 = 11). For n = 3 that is 2 * 11 + 3 * 2 = 28.
    EXPECT_EQ(delta(cs, [&] { r = p.mul_bits(cs, bits).value(); }), (Delta{(n - 1) * 11 + n * 2, (n - 1) * 11 + n * 2}));
    EXPECT_EQ(assigned(cs, *r), affine(c.expect)) << n;
    EXPECT_TRUE(cs.is_satisfied());
    EXPECT_TRUE(breaks_when_changed(cs, r->v().variable()));
  }
  TestConstraintSystem cs;
  auto p = TernakPointVar::allocate(cs, base).value();
  // An empty scalar is an error and does not yield the identity, since there is no first term to
  // start the sum from.
  auto e = p.mul_bits(cs, {});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, R1csError::Kind::AssignmentMissing);
}

TEST(VelmontPointGadget, SmallOrderCheckRejectsExactlyTheSmallOrderPoints) {
  std::mt19937_64 rng(3);
  auto small = small_order_points();
  for (std::size_t i = 0; i < small.size(); ++i) {
    TestConstraintSystem cs;
    auto p = TernakPointVar::allocate(cs, small[i]).value();
    // Eight times a point of order 1, 2, 4 or 8 is the identity, whose u is 0. Zero has no
    // inverse, so the gadget fails while computing the witness instead of leaving an unsatisfied
    // constraint.
    auto r = p.check_not_small_order(cs);
    ASSERT_FALSE(r.ok()) << "order " << (1 << i);
    EXPECT_EQ(r.error().kind, R1csError::Kind::DivisionByZero);
  }
  // Prime-order points and points with a torsion component pass.
  ExtendedPoint prime = random_subgroup_point(rng);
  for (const ExtendedPoint& pt : {prime, ternak_point_add(prime, small[3]), random_curve_point(rng)}) {
    TestConstraintSystem cs;
    auto p = TernakPointVar::allocate(cs, pt).value();
    // Three doublings at 5 each and one inverse make 16. The inner ASSERT leaves just the lambda,
    // so the checks after it run even when it fails.
    EXPECT_EQ(delta(cs, [&] { ASSERT_TRUE(p.check_not_small_order(cs).ok()); }), (Delta{16, 16}));
    EXPECT_TRUE(cs.is_satisfied());
    // The inverse really is checked.
    EXPECT_TRUE(breaks_when_changed(cs, karvel::Variable::aux(cs.num_aux() - 1)));
  }
}

TEST(VelmontPointGadget, EncodingBitsAndExposedInputs) {
  std::mt19937_64 rng(4);
  // Bit 255 of the encoding comes from u and not from v. Both of its values have to turn up among
  // the eight points, which the fixed seed makes repeatable; after a change of seed or loop count
  // the final expectation may need another look.
  bool saw_odd = false, saw_even = false;
  for (int i = 0; i < 8; ++i) {
    ExtendedPoint pt = i == 0 ? ExtendedPoint::identity() : random_subgroup_point(rng);
    TestConstraintSystem cs;
    auto p = TernakPointVar::allocate(cs, pt).value();
    auto bits = p.encode_bits(cs).value();
    ASSERT_EQ(bits.size(), 256u);
    auto enc = ternak::ternak_point_to_bytes(pt);
    for (std::size_t j = 0; j < 256; ++j)
      EXPECT_EQ(bits[j].value(), std::optional<bool>((enc[j / 8] >> (j % 8)) & 1)) << j;
    (bits[255].value().value() ? saw_odd : saw_even) = true;
    ASSERT_TRUE(p.expose(cs).ok());
    // The constant one, then u and v in that order.
    ASSERT_EQ(cs.num_inputs(), 3u);
    EXPECT_EQ(cs.inputs()[1], affine(pt).u);
    EXPECT_EQ(cs.inputs()[2], affine(pt).v);
    EXPECT_TRUE(cs.is_satisfied());
    // A different witnessed v no longer matches its bits.
    EXPECT_TRUE(breaks_when_changed(cs, p.v().variable()));
  }
  EXPECT_TRUE(saw_odd && saw_even);
}

TEST(VelmontPointGadget, FixedBaseMultiplicationOverEveryTable) {
  std::mt19937_64 rng(5);
  struct Named {
    const FixedBaseTable& table;
    const ternak::SubgroupPoint& gen;
  } tables[] = {{proof_key_table(), GEN_PROOF_KEY()},
                {note_commit_randomness_table(), GEN_NOTE_COMMIT_RANDOMNESS()},
                {nullifier_position_table(), GEN_NULLIFIER_POSITION()},
                {value_commit_value_table(), GEN_VALUE_COMMIT_VALUE()},
                {value_commit_randomness_table(), GEN_VALUE_COMMIT_RANDOMNESS()},
                {spending_key_table(), GEN_SPENDING_KEY()}};
  for (const auto& t : tables) {
    TernakScalar k = random_scalar(rng);
    std::uint64_t small = rng();
    struct Case {
      std::vector<bool> bits;
      TernakScalar k;
      // Number of 3-bit windows, rounded up, and how many of them need an AND constraint.
      std::size_t windows, ands;
    };
    std::vector<bool> small_bits;
    for (int i = 0; i < 64; ++i) small_bits.push_back((small >> i) & 1);
    // 64 bits: 22 windows, the last with one real bit (no AND); 32 position bits: 11 windows, the last
    // with two real bits; 252 bits: all 84 windows.
    std::vector<bool> pos_bits(small_bits.begin(), small_bits.begin() + 32);
    // An AND is needed just where the third bit of a window is allocated. 32 bits fill ten windows
    // and leave two bits over, hence 11 windows and 10 ANDs; a single bit makes one window without
    // any.
    std::vector<Case> cases = {{scalar_bits(k), k, 84, 84},
                               {small_bits, ternak_scalar_from_u64(small), 22, 21},
                               {pos_bits, ternak_scalar_from_u64(small & 0xffffffffu), 11, 10},
                               {{true}, TernakScalar::one(), 1, 0}};
    for (const auto& c : cases) {
      TestConstraintSystem cs;
      auto bits = alloc_bits(cs, c.bits);
      std::optional<TernakPointVar> r;
      // Each window costs 2 for its looked-up coordinates plus its AND, and the windows are joined
      // by additions at 6 each. For 32 bits this is 11 * 2 + 10 + 10 * 6 = 92.
      Delta want{c.windows * 2 + c.ands + (c.windows - 1) * 6, c.windows * 2 + c.ands + (c.windows - 1) * 6};
      EXPECT_EQ(delta(cs, [&] { r = fixed_base_mul(cs, t.table, bits).value(); }), want) << c.bits.size();
      EXPECT_EQ(assigned(cs, *r), affine(ternak_point_mul(t.gen.p, c.k)));
      EXPECT_TRUE(cs.is_satisfied());
      EXPECT_TRUE(breaks_when_changed(cs, r->u().variable()));
    }
  }
  TestConstraintSystem cs;
  auto e = fixed_base_mul(cs, spending_key_table(), {});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, R1csError::Kind::AssignmentMissing);
}

// Key generation (no values) and proving lay out the same variables and constraints.
TEST(VelmontPointGadget, ShapeWithoutValuesMatchesProving) {
  std::mt19937_64 rng(6);
  ExtendedPoint pt = random_subgroup_point(rng);
  TernakScalar k = random_scalar(rng);
  // Takes the interface both systems share, so one body lays out both runs and they can differ in
  // nothing but the presence of values. A branch on `values` that added or skipped a gadget would
  // defeat the comparison.
  auto run = [&](karvel::R1csConstraintSystem& cs, bool values) {
    auto p = TernakPointVar::allocate(cs, values ? std::optional<ExtendedPoint>(pt) : std::nullopt).value();
    ASSERT_TRUE(p.check_not_small_order(cs).ok());
    auto bits = ternak_scalar_bits_le(cs, values ? std::optional<TernakScalar>(k) : std::nullopt).value();
    ASSERT_EQ(bits.size(), 252u);
    // Twenty bits are enough for the layout of the variable-base multiplication, whose cost grows
    // with each bit.
    auto m = p.mul_bits(cs, std::span(bits).first(20)).value();
    auto f = fixed_base_mul(cs, proof_key_table(), bits).value();
    auto s = m.add(cs, f).value();
    (void)s.encode_bits(cs).value();
    ASSERT_TRUE(s.expose(cs).ok());
  };
  TestConstraintSystem cs;
  ShapeConstraintSystem shape;
  run(cs, true);
  run(shape, false);
  EXPECT_TRUE(cs.is_satisfied());
  EXPECT_EQ(shape.num_aux(), cs.num_aux());
  EXPECT_EQ(shape.num_inputs(), cs.num_inputs());
  EXPECT_TRUE(karvel::same_constraints(shape.constraints(), cs.constraints()));
}

// Constraint count of the hash gadget from its cost rule, for bits that are all allocated.
Delta pedersen_cost(std::size_t message_bits) {
  // Six personalisation bits come before the message, chunks are 3 bits rounded up, and a segment
  // takes up to 63 chunks. An empty message gives n = 6, 2 chunks and 1 segment; 184 bits give n =
  // 190, 64 chunks and 2 segments.
  std::size_t n = 6 + message_bits, chunks = (n + 2) / 3, aux = 0;
  std::size_t segments = (chunks + 62) / 63;
  for (std::size_t c = 0; c < chunks; ++c) {
    // Bits 0 to 5 are constants and positions from n on are padding. An AND is needed only if the
    // first two bits of a chunk are both allocated, so chunks 0 and 1 have none.
    bool a_alloc = 3 * c >= 6, b_alloc = 3 * c + 1 >= 6 && 3 * c + 1 < n;
    aux += 1 + (a_alloc && b_alloc ? 1 : 0);
    // The first chunk of a segment starts a new sum; the others cost one Montgomery addition each.
    if (c % 63 != 0) aux += 3;
  }
  // Each segment is converted to Edwards form (2), and the segments are joined by Edwards
  // additions (6). For 183 message bits the total is 63 + 61 + 62 * 3 + 2 = 312; one more bit
  // opens a second segment and brings it to 312 + 1 + 2 + 6 = 321.
  aux += segments * 2 + (segments - 1) * 6;
  return {aux, aux};
}

TEST(VelmontPedersenGadget, MatchesNativeHashAtChunkAndSegmentBoundaries) {
  std::mt19937_64 rng(8);
  // 183 and 372 message bits end exactly at a segment boundary (189 and 378 input bits); 510 is the
  // tree combine, 576 the note commitment, 1128 the longest input.
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 183u, 184u, 372u, 373u, 510u, 576u, 1128u}) {
    for (auto pers : {PedersenPersonalisation::note_commit(), PedersenPersonalisation::merkle_level(len % 63)}) {
      auto bits = random_bits(rng, len);
      // The native hash takes one byte per bit, 0 or 1, not packed bytes.
      std::vector<std::uint8_t> native_bits(bits.begin(), bits.end());
      TestConstraintSystem cs;
      auto in = alloc_bits(cs, bits);
      std::optional<TernakPointVar> h;
      EXPECT_EQ(delta(cs, [&] { h = pedersen_hash_gadget(cs, pers, in).value(); }), pedersen_cost(len)) << len;
      EXPECT_EQ(assigned(cs, *h), affine(pedersen_hash(pers, native_bits).p)) << len;
      EXPECT_TRUE(cs.is_satisfied()) << len;
      EXPECT_TRUE(breaks_when_changed(cs, h->u().variable()));
      if (len >= 3) {
        // Flipping a message bit moves the result.
        TestConstraintSystem cs2;
        auto flipped = bits;
        flipped[len / 2] = !flipped[len / 2];
        auto h2 = pedersen_hash_gadget(cs2, pers, alloc_bits(cs2, flipped)).value();
        EXPECT_FALSE(assigned(cs2, h2) == assigned(cs, *h));
      }
    }
  }
}

TEST(VelmontPedersenGadget, ConstantPersonalisationWindowsAndLimits) {
  // With an empty message only the two personalisation windows run: each allocates y and adds its
  // lookup constraint, no AND, one Montgomery addition and one conversion.
  TestConstraintSystem cs;
  auto h = pedersen_hash_gadget(cs, PedersenPersonalisation::note_commit(), {}).value();
  EXPECT_EQ(cs.num_aux(), 1u + 1u + 3u + 2u);
  // Both personalisation chunks contribute the digit -4, and the second one weighs 16: -4 - 4 * 16
  // = -68.
  EXPECT_EQ(assigned(cs, h), affine(ternak_point_mul(PEDERSEN_GENERATORS()[0].p, -ternak_scalar_from_u64(68))));
  // Constant message bits are accepted as well.
  TestConstraintSystem k;
  std::vector<CircuitBool> consts = {CircuitBool::fixed(true), CircuitBool::fixed(false), CircuitBool::fixed(true)};
  auto hk = pedersen_hash_gadget(k, PedersenPersonalisation::merkle_level(5), consts).value();
  EXPECT_EQ(assigned(k, hk), affine(pedersen_hash(PedersenPersonalisation::merkle_level(5), std::vector<std::uint8_t>{1, 0, 1}).p));
  EXPECT_TRUE(k.is_satisfied());
  TestConstraintSystem big;
  // Six segments of 63 chunks hold 6 * 189 = 1134 bits. With the 6 personalisation bits 1128
  // message bits fill them exactly, so 1129 is the first length that is refused.
  std::vector<CircuitBool> too_long(1129, CircuitBool::fixed(true));
  EXPECT_EQ(panic_text([&] { (void)pedersen_hash_gadget(big, PedersenPersonalisation::note_commit(), too_long); }),
            "enough segments");
  // Key generation shape equals the proving layout.
  std::mt19937_64 rng(9);
  auto bits = random_bits(rng, 516 - 6);
  TestConstraintSystem full;
  ShapeConstraintSystem shape;
  (void)pedersen_hash_gadget(full, PedersenPersonalisation::merkle_level(3), alloc_bits(full, bits)).value();
  std::vector<CircuitBool> absent;
  // The bits are allocated without a value instead of being fixed to false, because constant bits
  // add no variables and would give another layout.
  for (std::size_t i = 0; i < bits.size(); ++i) absent.push_back(CircuitBool::plain(WitnessBit::allocate(shape, std::nullopt).value()));
  (void)pedersen_hash_gadget(shape, PedersenPersonalisation::merkle_level(3), absent).value();
  EXPECT_TRUE(karvel::same_constraints(shape.constraints(), full.constraints()));
  EXPECT_EQ(shape.num_aux(), full.num_aux());
}

TEST(VelmontPedersenGadget, MontgomeryOperationsRefuseDegenerateInputs) {
  const auto& w = pedersen_circuit_windows()[0][0];
  // Writes each coordinate as a multiple of the constant one, so the points add no variables and
  // any division error comes from the operation under test.
  auto konst = [](const CoordinatePair& p) {
    return MontgomeryPointVar(karvel::NumCombination(p.first, karvel::LinearCombination::zero().add_scaled(p.first, karvel::R1csConstraintSystem::one())),
                              karvel::NumCombination(p.second, karvel::LinearCombination::zero().add_scaled(p.second, karvel::R1csConstraintSystem::one())));
  };
  TestConstraintSystem cs;
  // The slope of the addition divides by the difference of the x coordinates, which is zero for
  // two equal points.
  auto same = konst(w[1]).add(cs, konst(w[1]));
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().kind, R1csError::Kind::DivisionByZero);
  // The conversion divides by y, which is zero for the point of order two.
  auto order2 = konst({Scalar::zero(), Scalar::zero()}).to_edwards(cs);
  ASSERT_FALSE(order2.ok());
  EXPECT_EQ(order2.error().kind, R1csError::Kind::DivisionByZero);
  auto sum = konst(w[0]).add(cs, konst(w[1])).value();
  auto e = sum.to_edwards(cs).value();
  // G + 2G = 3G, which is entry 2 of the window.
  EXPECT_EQ(assigned(cs, e), edwards_from_montgomery(w[2]));
  EXPECT_TRUE(cs.is_satisfied());
}

}  // namespace

namespace {

// The multiplications and the hash compute their witness values outside the circuit with batched
// inversions; the values must be exactly those of the step-by-step operations, whose divisions define
// them. Both runs must give the same constraints and the same assignment.
void expect_same_assignment(TestConstraintSystem& fast, TestConstraintSystem& slow) {
  EXPECT_TRUE(karvel::same_constraints(fast.constraints(), slow.constraints()));
  // Asserted before the loop, which reads both assignments by the same index. Equal constraints
  // alone would not show that the two witness computations agree on the values.
  ASSERT_EQ(fast.num_aux(), slow.num_aux());
  for (std::size_t i = 0; i < fast.num_aux(); ++i) ASSERT_EQ(fast.aux_values()[i], slow.aux_values()[i]) << "aux " << i;
}

TEST(VelmontPointGadget, PrecomputedValuesEqualStepByStepValues) {
  std::mt19937_64 rng(10);
  // A subgroup point, a point with torsion, and an off-curve pair (which gets no precomputation).
  std::vector<ExtendedPoint> bases = {random_subgroup_point(rng), random_curve_point(rng),
                                      ExtendedPoint::from_affine({S(3), S(5)})};
  for (const auto& b : bases) {
    auto bits = random_bits(rng, 40);
    TestConstraintSystem fast, slow;
    // Both systems allocate the point and then the bits in the same order, because the comparison
    // goes by variable index.
    auto pf = TernakPointVar::allocate(fast, b).value();
    auto ps = TernakPointVar::allocate(slow, b).value();
    auto bf = alloc_bits(fast, bits), bs = alloc_bits(slow, bits);
    (void)pf.mul_bits(fast, bf).value();
    TernakPointVar base = ps;
    std::optional<TernakPointVar> acc;
    for (std::size_t i = 0; i < bs.size(); ++i) {
      // Doubling before each bit but the first makes base equal to 2^i times the point. Doing it
      // after the last bit as well would add five variables the gadget does not have.
      if (i > 0) base = base.doubled(slow).value();
      auto s = base.select_or_identity(slow, bs[i]).value();
      acc = acc ? acc->add(slow, s).value() : s;
    }
    // Satisfaction is not tested here, as the off-curve base already breaks its allocation
    // constraint.
    expect_same_assignment(fast, slow);
  }
  // 1, 64 and 5 bits end in a window with one or two real bits; 252 bits fill the last window.
  for (std::size_t n : {1u, 5u, 64u, 252u}) {
    auto bits = random_bits(rng, n);
    TestConstraintSystem fast, slow;
    auto bf = alloc_bits(fast, bits), bs = alloc_bits(slow, bits);
    (void)fixed_base_mul(fast, value_commit_randomness_table(), bf).value();
    std::optional<TernakPointVar> acc;
    for (std::size_t w = 0; w * 3 < n; ++w) {
      // Missing bits of the last window are constant false, which adds no variables. For n = 5,
      // window 1 has bits 3 and 4 and one padded bit.
      std::vector<CircuitBool> wb(3, CircuitBool::fixed(false));
      for (std::size_t k = 0; k < 3 && 3 * w + k < n; ++k) wb[k] = bs[3 * w + k];
      auto [x, y] = karvel::window_lookup_xy(slow, wb, value_commit_randomness_table()[w]).value();
      TernakPointVar p(x, y);
      acc = acc ? acc->add(slow, p).value() : p;
    }
    expect_same_assignment(fast, slow);
  }
}

TEST(VelmontPedersenGadget, PrecomputedValuesEqualStepByStepValues) {
  std::mt19937_64 rng(11);
  // 183 fills one segment exactly and 184 opens the second; 1128 is the longest message the gadget
  // takes.
  for (std::size_t len : {0u, 1u, 183u, 184u, 510u, 1128u}) {
    auto pers = PedersenPersonalisation::merkle_level(len % 40);
    auto bits = random_bits(rng, len);
    TestConstraintSystem fast, slow;
    auto bf = alloc_bits(fast, bits), bs = alloc_bits(slow, bits);
    (void)pedersen_hash_gadget(fast, pers, bf).value();
    // The gadget's steps through the public operations.
    std::vector<CircuitBool> stream;
    for (bool b : pedersen_personalisation_bits(pers)) stream.push_back(CircuitBool::fixed(b));
    stream.insert(stream.end(), bs.begin(), bs.end());
    std::optional<TernakPointVar> result;
    // The inner loop moves pos and the outer one just counts segments. With 184 message bits the
    // stream has 190: segment 0 takes 189 and segment 1 the one that is left.
    for (std::size_t pos = 0, seg = 0; pos < stream.size(); ++seg) {
      std::optional<MontgomeryPointVar> sum;
      for (std::size_t j = 0; j < 63 && pos < stream.size(); ++j, pos += 3) {
        std::vector<CircuitBool> w(3, CircuitBool::fixed(false));
        for (std::size_t k = 0; k < 3 && pos + k < stream.size(); ++k) w[k] = stream[pos + k];
        auto [x, y] = karvel::window_lookup_xy_signed(slow, w, pedersen_circuit_windows()[seg][j]).value();
        MontgomeryPointVar p(std::move(x), std::move(y));
        // The new chunk is the left operand and the running sum the right one, as with the
        // segments below, while the fixed-base loop above adds the other way round. The order
        // counts because the constraints are compared term for term.
        sum = sum ? p.add(slow, *sum).value() : std::move(p);
      }
      // Montgomery addition is used inside a segment for its lower cost (3 against 6); segments
      // are joined in Edwards form, where equal or opposite points need no special case.
      auto e = sum->to_edwards(slow).value();
      result = result ? e.add(slow, *result).value() : e;
    }
    expect_same_assignment(fast, slow);
  }
}

}  // namespace
