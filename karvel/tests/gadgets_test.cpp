/*
 * Checks the circuit gadgets by building small constraint systems with known witness values, then
 * comparing the results and the number of variables and constraints added. A typical test
 * allocates inputs, notes the counts, runs a gadget, reads values back and asks is_satisfied.
 * Several tests then overwrite entries of aux_values and expect that check to fail, which shows
 * that the constraints pin the result. Blocks around Namespace and MultiEqAccumulator objects
 * matter, since their destructors pop a level or emit the pending equality.
 */
#include <gtest/gtest.h>

#include "karvel/gadgets/blake2s.hpp"
#include "karvel/gadgets/lookup.hpp"
#include "karvel/gadgets/multieq.hpp"
#include "karvel/gadgets/num.hpp"
#include "karvel/multiexp.hpp"
#include "karvel/test_cs.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

using namespace karvel;
using bls12_381::scalar_from_u64;

namespace {

Scalar S(std::uint64_t v) { return scalar_from_u64(v); }

// Cancelling, repeated and zero-coefficient terms all stay in the list, so its length reflects the
// calls made and only eval adds them up.
TEST(LinearCombination, TermsAreNeverMerged) {
  Variable x = Variable::aux(0);
  auto lc = LinearCombination::zero().add(x).sub(x);
  EXPECT_EQ(lc.terms().size(), 2u);
  auto lc2 = LinearCombination::zero().add(x).add(x).sub_scaled(Scalar::zero(), x);
  ASSERT_EQ(lc2.terms().size(), 3u);
  EXPECT_EQ(lc2.terms()[2].coeff, Scalar::zero());
  auto lc3 = LinearCombination::zero().add_scaled_lc(Scalar::one(), lc2).add_lc(LinearCombination::zero());
  EXPECT_EQ(lc3.terms().size(), 3u);
  TestConstraintSystem cs;
  // This is the first allocation in cs, so it lands on aux index 0, the variable x was built for
  // by hand above; x - x then gives 0 and x + x gives 7 + 7 = 14.
  auto v = alloc_aux(cs, []() -> R1csResult<Scalar> { return S(7); });
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(cs.eval(lc), Scalar::zero());
  EXPECT_EQ(cs.eval(LinearCombination::zero().add(x).add(x)), S(14));
  EXPECT_EQ(cs.eval(LinearCombination::zero()), Scalar::zero());
}

TEST(R1csConstraintSystem, NamespacesPopOnceAndFailedAllocLeavesNumbering) {
  TestConstraintSystem cs;
  {
    auto n = cs.namespace_([] { return std::string("outer"); });
    EXPECT_EQ(cs.depth(), 1);
    EXPECT_EQ(&n.root(), &cs);
    EXPECT_TRUE(Namespace::one() == Variable::input(0));
    // The value closure fails, so no auxiliary slot may be used up: the next allocation below
    // still gets index 0.
    auto bad = n.alloc([] { return std::string("x"); },
                       []() -> R1csResult<Scalar> { return platform::err(R1csError::of(R1csError::Kind::AssignmentMissing)); });
    EXPECT_FALSE(bad.ok());
  }
  EXPECT_EQ(cs.depth(), 0);
  auto ok1 = alloc_aux(cs, []() -> R1csResult<Scalar> { return S(1); });
  EXPECT_EQ(ok1.value().idx.index, 0u);
  EXPECT_EQ(R1csError::io_error({IoErrorInfo::Kind::UnexpectedEof, "short"}).to_string(), "IoError(short)");
}

// All combinations of operand kinds for xor and and, with every assignment of the bits.
TEST(Boolean, XorAndRulesOverAllKinds) {
  // kinds is a two-digit base 3 number with 0 fixed, 1 plain and 2 negated: 5 gives a = 5 % 3 = 2,
  // negated, and b = 5 / 3 = 1, plain.
  for (int kinds = 0; kinds < 9; ++kinds) {
    for (int vals = 0; vals < 4; ++vals) {
      TestConstraintSystem cs;
      auto mk = [&](int kind, bool v) -> CircuitBool {
        if (kind == 0) return CircuitBool::fixed(v);
        // A negated boolean reads as the opposite of its variable, so the variable gets !v and the
        // operand still has the value v.
        auto b = WitnessBit::allocate(cs, kind == 1 ? v : !v);
        return kind == 1 ? CircuitBool::plain(b.value()) : CircuitBool::negated(b.value());
      };
      bool va = vals & 1, vb = (vals >> 1) & 1;
      CircuitBool a = mk(kinds % 3, va), b = mk(kinds / 3, vb);
      std::size_t before = cs.num_constraints();
      auto x = CircuitBool::xor_(cs, a, b);
      auto n = CircuitBool::and_(cs, a, b);
      ASSERT_TRUE(x.ok() && n.ok());
      EXPECT_EQ(x.value().value(), std::optional<bool>(va != vb));
      EXPECT_EQ(n.value().value(), std::optional<bool>(va && vb));
      EXPECT_TRUE(cs.is_satisfied());
      bool any_fixed = a.is_fixed() || b.is_fixed();
      // With two allocated operands, xor and and cost one constraint each; a fixed operand makes
      // both free.
      EXPECT_EQ(cs.num_constraints() - before, any_fixed ? 0u : 2u);
      if (a.is_fixed() && b.is_fixed()) {
        EXPECT_TRUE(x.value().is_fixed());
        EXPECT_TRUE(n.value().is_fixed());
      }
    }
  }
  // Negated xor Plain gives a negated result; the allocated bit is their plain xor.
  TestConstraintSystem cs;
  auto x = WitnessBit::allocate(cs, true).value();
  auto y = WitnessBit::allocate(cs, false).value();
  // Here not 1 xor 0 is 0; the result is stored as the negation of a variable holding 1 xor 0 = 1,
  // so the kind and the bit must be read together.
  auto r = CircuitBool::xor_(cs, CircuitBool::negated(x), CircuitBool::plain(y)).value();
  EXPECT_EQ(r.kind(), CircuitBool::Kind::Negated);
  EXPECT_EQ(r.bit().value(), std::optional<bool>(true));
  // A bit that is not 0 or 1 breaks the bit constraint.
  cs.aux_values()[0] = S(2);
  EXPECT_FALSE(cs.is_satisfied());
  // Scaled combination of a negated bit with k = 0 keeps two zero terms.
  EXPECT_EQ(CircuitBool::negated(x).scaled_combination(R1csConstraintSystem::one(), Scalar::zero()).terms().size(), 2u);
  EXPECT_TRUE(CircuitBool::fixed(false).scaled_combination(R1csConstraintSystem::one(), S(3)).empty());
}

TEST(Boolean, AllocationShapesAndMissingValues) {
  TestConstraintSystem cs;
  auto b = WitnessBit::allocate(cs, true).value();
  const auto& k = cs.constraints()[0];
  // The a side reads 1 - b in that term order, and the c side is empty, so the product has to be
  // zero.
  ASSERT_EQ(k.a.terms().size(), 2u);
  EXPECT_TRUE(k.a.terms()[0].var == R1csConstraintSystem::one());
  EXPECT_TRUE(k.a.terms()[1].var == b.variable() && k.a.terms()[1].coeff == -Scalar::one());
  EXPECT_TRUE(k.c.empty());
  TestConstraintSystem empty;
  auto m = u64_to_bools_le(empty, std::nullopt);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, R1csError::Kind::AssignmentMissing);
  // The absent number is noticed before the first of the 64 bits is allocated, so the failed call
  // leaves the system untouched.
  EXPECT_EQ(empty.num_aux(), 0u);
  EXPECT_EQ(empty.num_constraints(), 0u);
  auto one = u64_to_bools_le(cs, 1).value();
  EXPECT_EQ(one[0].value(), std::optional<bool>(true));
  for (int i = 1; i < 64; ++i) EXPECT_EQ(one[i].value(), std::optional<bool>(false));
  auto qm1 = field_to_bools_le(cs, -Scalar::one()).value();
  ASSERT_EQ(qm1.size(), 255u);
  // The field's modulus q has 255 bits, so the top bit of q - 1 sits at index 254 when the lowest
  // bit comes first.
  EXPECT_EQ(qm1[254].value(), std::optional<bool>(true));
  EXPECT_EQ(qm1[0].value(), std::optional<bool>(false));  // q - 1 is even
  // allocate_zero_if: forced to zero when the forcing bit is one.
  TestConstraintSystem g;
  // f is one and the second bit asks for one as well; the conflict shows up as an unmet constraint
  // once the system is checked.
  auto f = WitnessBit::allocate(g, true).value();
  (void)WitnessBit::allocate_zero_if(g, true, f);
  EXPECT_FALSE(g.is_satisfied());
}

TEST(Num, DecompositionsAndTheirUniqueness) {
  TestConstraintSystem cs;
  auto n = WitnessNum::allocate(cs, []() -> R1csResult<Scalar> { return S(5); }).value();
  auto bits = n.decompose_le(cs).value();
  // 255 bit constraints plus one that ties their weighted sum to the number.
  EXPECT_EQ(cs.num_constraints(), 256u);
  EXPECT_EQ(bits[0].value(), std::optional<bool>(true));
  EXPECT_EQ(bits[1].value(), std::optional<bool>(false));
  EXPECT_EQ(bits[2].value(), std::optional<bool>(true));
  EXPECT_TRUE(cs.is_satisfied());
  // The cheap decomposition also accepts the bits of 5 + q: rewrite the bit values.
  auto q = bls12_381::Scalar::MODULUS;
  // 5 + q stays below 2^255, so it fits in the same 255 bits, and adding 5 to the low limb
  // produces no carry. In the field it equals 5, which is why the weighted sum still matches.
  std::uint64_t alt[4] = {q[0] + 5, q[1], q[2], q[3]};
  // Index 0 holds the number itself, so bit i sits at 1 + i.
  for (int i = 0; i < 255; ++i)
    cs.aux_values()[1 + i] = ((alt[i / 64] >> (i % 64)) & 1) ? Scalar::one() : Scalar::zero();
  EXPECT_TRUE(cs.is_satisfied());

  // The canonical one: 387 variables and 388 constraints, and the alternative bits fail.
  TestConstraintSystem c2;
  auto m = WitnessNum::allocate(c2, []() -> R1csResult<Scalar> { return S(5); }).value();
  auto cb = m.decompose_le_canonical(c2).value();
  EXPECT_EQ(c2.num_aux(), 1u + 387u);
  EXPECT_EQ(c2.num_constraints(), 388u);
  EXPECT_TRUE(c2.is_satisfied());
  for (int i = 0; i < 255; ++i) EXPECT_EQ(cb[i].value(), std::optional<bool>(i == 0 || i == 2)) << i;
  // The two ends of the range: v = 0 tests zero and v = 1 tests q - 1, the largest value, whose
  // bit 254 is set while zero's is clear.
  for (std::uint64_t v : {0ULL, 1ULL}) {
    TestConstraintSystem c3;
    Scalar val = v ? -Scalar::one() : Scalar::zero();
    auto k = WitnessNum::allocate(c3, [&]() -> R1csResult<Scalar> { return val; }).value();
    auto kb = k.decompose_le_canonical(c3).value();
    EXPECT_TRUE(c3.is_satisfied());
    EXPECT_EQ(kb[254].value(), std::optional<bool>(v == 1));
  }
  // Set the bit variables of the canonical decomposition of 5 to the bits of 5 + q: some constraint fails.
  // The bits are the plain allocations; find them through the returned booleans.
  for (int i = 0; i < 255; ++i)
    c2.aux_values()[cb[i].bit().variable().idx.index] = ((alt[i / 64] >> (i % 64)) & 1) ? Scalar::one() : Scalar::zero();
  EXPECT_FALSE(c2.is_satisfied());
}

TEST(Num, ArithmeticNonzeroAndSwap) {
  TestConstraintSystem cs;
  auto a = WitnessNum::allocate(cs, []() -> R1csResult<Scalar> { return S(6); }).value();
  auto b = WitnessNum::allocate(cs, []() -> R1csResult<Scalar> { return S(7); }).value();
  EXPECT_EQ(*a.mul(cs, b).value().value(), S(42));
  EXPECT_EQ(*a.square(cs).value().value(), S(36));
  EXPECT_TRUE(a.require_nonzero(cs).ok());
  auto z = WitnessNum::allocate(cs, []() -> R1csResult<Scalar> { return Scalar::zero(); }).value();
  std::size_t before = cs.num_aux();
  // Zero has no inverse, so the call fails with DivisionByZero, and it must do so before a
  // variable is allocated.
  auto e = z.require_nonzero(cs);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, R1csError::Kind::DivisionByZero);
  EXPECT_EQ(cs.num_aux(), before);
  for (bool sv : {false, true}) {
    auto s = WitnessBit::allocate(cs, sv).value();
    auto [c, d] = WitnessNum::swap_if(cs, a, b, CircuitBool::plain(s)).value();
    EXPECT_EQ(*c.value(), sv ? S(7) : S(6));
    EXPECT_EQ(*d.value(), sv ? S(6) : S(7));
  }
  auto fixed = WitnessNum::swap_if(cs, a, b, CircuitBool::fixed(false)).value();
  EXPECT_EQ(*fixed.first.value(), S(6));
  // This has to run before another gadget adds constraints, because back() must still be the
  // swap's last one. A fixed false condition contributes no terms, leaving the b side empty.
  EXPECT_TRUE(cs.constraints().back().b.empty());
  EXPECT_TRUE(a.expose_as_input(cs).ok());
  EXPECT_EQ(cs.inputs().back(), S(6));
  EXPECT_TRUE(cs.is_satisfied());
  auto nc = NumCombination::zero().add_scaled_bool(R1csConstraintSystem::one(), CircuitBool::fixed(true), S(3));
  EXPECT_EQ(*nc.value(), S(3));
  EXPECT_EQ(nc.combination().terms().size(), 1u);
}

// The packed width must stay under Scalar::CAPACITY, 254, by a strict comparison, so 253 bits is
// the most that one constraint can carry. Each equality is shifted by the widths queued before it,
// which keeps them from overlapping in the field.
TEST(MultiEqAccumulator, PackingBoundaries) {
  TestConstraintSystem cs;
  auto x = WitnessBit::allocate(cs, true).value();
  LinearCombination l = LinearCombination::zero().add(x.variable());
  {
    MultiEqAccumulator acc(cs);
    for (int i = 0; i < 11; ++i) acc.add_equality(20, l, l);  // 220 bits
    acc.add_equality(33, l, l);
    EXPECT_EQ(acc.bits_used(), 253u);
    EXPECT_EQ(acc.emitted(), 0u);
    // 253 + 34 would be 287, so the pending batch goes out first and this equality starts a new
    // one with only its own 34 bits.
    acc.add_equality(34, l, l);
    EXPECT_EQ(acc.emitted(), 1u);
    EXPECT_EQ(acc.bits_used(), 34u);
  }
  EXPECT_EQ(cs.num_constraints(), 1u + 2u);  // bit constraint, two packed equalities
  const auto& first = cs.constraints()[1];
  // Twelve equalities of one term each, kept unmerged although they name the same variable; the
  // second is scaled by 2^20 because the first took 20 bits.
  EXPECT_EQ(first.a.terms().size(), 12u);
  EXPECT_EQ(first.a.terms()[0].coeff, Scalar::one());
  EXPECT_EQ(first.a.terms()[1].coeff, bls12_381::scalar_from_u64(1ULL << 20));
  {
    MultiEqAccumulator empty(cs);
  }
  EXPECT_EQ(cs.num_constraints(), 3u);
  // An equality of 254 bits can never fit: the accumulator flushes first (an empty equality when nothing
  // was pending), then aborts.
  for (std::size_t pending : {0u, 10u}) {
    TestConstraintSystem fresh;
    MultiEqAccumulator acc(fresh);
    if (pending) acc.add_equality(pending, l, l);
    try {
      acc.add_equality(254, l, l);
      ADD_FAILURE() << pending;
    } catch (const platform::Panic& p) {
      EXPECT_EQ(std::string(p.what()), "assertion failed: (Scalar::CAPACITY as usize) > (self.bits_used + num_bits)");
    }
    ASSERT_EQ(fresh.num_constraints(), 1u);
    EXPECT_EQ(fresh.constraints()[0].a.terms().size(), pending ? 1u : 0u);
    // The flush had already reset the count when the panic was thrown, so the destructor has
    // nothing left to emit.
    EXPECT_EQ(acc.bits_used(), 0u);
  }
}

TEST(Word32, SumsAndXor) {
  TestConstraintSystem cs;
  MultiEqAccumulator acc(cs);
  auto k1 = Word32::constant(0xFFFFFFFF), k2 = Word32::constant(2);
  // 0xFFFFFFFF + 0xFFFFFFFF + 2 = 0x200000000, whose low 32 bits are 0; the sum of constants is
  // folded, giving fixed bits and no variables.
  auto c = Word32::sum_mod_2_32(acc, {&k1, &k1, &k2}).value();
  EXPECT_EQ(c.value(), std::optional<std::uint32_t>(0));
  EXPECT_TRUE(c.to_le_bits()[0].is_fixed());
  EXPECT_EQ(cs.num_aux(), 0u);
  std::vector<CircuitBool> bits;
  for (int i = 0; i < 32; ++i) bits.push_back(CircuitBool::plain(WitnessBit::allocate(acc, true).value()));
  Word32 w = Word32::from_le_bits(bits);
  EXPECT_EQ(w.value(), std::optional<std::uint32_t>(0xFFFFFFFF));
  std::size_t before = cs.num_aux();
  // 3 * 0xFFFFFFFF = 0x2FFFFFFFD needs 34 bits, so 34 variables are allocated and the two above
  // bit 31 drop out of the result. bits_used is also 34, which shows that the constant sum earlier
  // queued no equality.
  auto s = Word32::sum_mod_2_32(acc, {&w, &w, &w}).value();
  EXPECT_EQ(s.value(), std::optional<std::uint32_t>(0xFFFFFFFD));
  EXPECT_EQ(cs.num_aux() - before, 34u);
  EXPECT_EQ(acc.bits_used(), 34u);
  std::size_t b2 = cs.num_constraints();
  auto x = w.xor_(acc, Word32::constant(0x0F0F0F0F)).value();
  EXPECT_EQ(cs.num_constraints(), b2);  // xor with a constant is free
  EXPECT_EQ(x.value(), std::optional<std::uint32_t>(0xF0F0F0F0));
  EXPECT_EQ(Word32::constant(0x80000001).rotate_right(7).value(), std::optional<std::uint32_t>((0x80000001u >> 7) | (0x80000001u << 25)));
  // A full turn reduces to a rotation by 0, the case that must not shift by 32.
  EXPECT_EQ(Word32::constant(5).rotate_right(32).value(), std::optional<std::uint32_t>(5));
  EXPECT_THROW(Word32::from_le_bits(std::vector<CircuitBool>(31, CircuitBool::fixed(false))), platform::Panic);
}

// Computes the expected 32-byte digest outside the circuit. pers must point to at least 8 bytes,
// because the span is built with that length without checking.
std::vector<std::uint8_t> reference_blake2s(const std::vector<std::uint8_t>& msg, const std::uint8_t* pers) {
  platform::Blake2s h(32, std::span<const std::uint8_t>(pers, 8));
  h.update(msg);
  return h.finalize();
}

TEST(Blake2s, MatchesReferenceForConstantAndAllocatedInputs) {
  const std::uint8_t pers[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  // BLAKE2s works on 64-byte blocks: these lengths cover the empty message, part of a block,
  // exactly one block, one byte more, and a third block begun at 130 = 64 + 64 + 2.
  for (std::size_t len : {0u, 1u, 32u, 64u, 65u, 130u}) {
    std::vector<std::uint8_t> msg(len);
    for (std::size_t i = 0; i < len; ++i) msg[i] = static_cast<std::uint8_t>(i * 31 + 7);
    auto ref = reference_blake2s(msg, pers);
    auto expect_bits = bytes_to_bits_lsb_first(ref);
    for (bool allocated : {false, true}) {
      TestConstraintSystem cs;
      std::vector<CircuitBool> in;
      for (bool b : bytes_to_bits_lsb_first(msg))
        in.push_back(allocated ? CircuitBool::plain(WitnessBit::allocate(cs, b).value()) : CircuitBool::fixed(b));
      auto out = blake2s_personalized(cs, in, pers);
      ASSERT_TRUE(out.ok());
      ASSERT_EQ(out.value().size(), 256u);
      for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(out.value()[i].value(), std::optional<bool>(expect_bits[i])) << len;
      // Known input is folded away completely, so no constraints remain; for len 0 both forms are
      // the same empty vector and len * 8 is 0 as well.
      if (!allocated || len == 0) {
        EXPECT_EQ(cs.num_constraints(), allocated ? len * 8 : 0u);
      } else {
        EXPECT_TRUE(cs.is_satisfied());
      }
      if (allocated && len == 64) {
        // One compression of allocated words: 46 packed equalities among its constraints.
        std::size_t packed = 0;
        // A packed equality is recognised by a b side that is just the constant one and by its
        // long a side, since it sums the bits of many words; the limit of 60 terms keeps short
        // constraints out.
        for (const auto& k : cs.constraints())
          if (k.b.terms().size() == 1 && k.b.terms()[0].var == R1csConstraintSystem::one() && k.a.terms().size() > 60) ++packed;
        EXPECT_EQ(packed, 46u);
        // The input bits were allocated first, so index 5 is the sixth message bit. The flipped
        // value is still 0 or 1, so the failure comes from the hash constraints and not from the
        // bit constraint.
        cs.aux_values()[5] = cs.aux_values()[5] == Scalar::one() ? Scalar::zero() : Scalar::one();
        EXPECT_FALSE(cs.is_satisfied());
      }
    }
  }
  TestConstraintSystem cs;
  std::vector<CircuitBool> twelve(12, CircuitBool::fixed(false));
  // The personalisation is checked before the input's length.
  auto panic_of = [&](const std::vector<CircuitBool>& in, std::size_t pers_len) -> std::string {
    try {
      (void)blake2s_personalized(cs, in, std::span<const std::uint8_t>(pers, pers_len));
    } catch (const platform::Panic& p) {
      return p.what();
    }
    return "";
  };
  EXPECT_EQ(panic_of(twelve, 8), "assertion failed: input.len() % 8 == 0");
  for (const auto& in : {std::vector<CircuitBool>{}, twelve}) {
    // Seven bytes of personalisation are rejected for both inputs, even for twelve, whose 12 bits
    // are not a whole number of bytes and would fail the length check too.
    const std::string m = panic_of(in, 7);
    EXPECT_NE(m, "");
    EXPECT_EQ(m.find("input.len()"), std::string::npos) << m;
  }
  EXPECT_EQ(cs.num_constraints(), 0u);
  std::vector<CircuitBool> missing;
  for (int i = 0; i < 8; ++i) missing.push_back(CircuitBool::plain(WitnessBit(Variable::aux(0), std::nullopt)));
  TestConstraintSystem with_aux;
  (void)WitnessBit::allocate(with_aux, true);
  auto e = blake2s_personalized(with_aux, missing, pers);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, R1csError::Kind::AssignmentMissing);
}

TEST(Lookup, CoefficientsAndAllIndices) {
  std::vector<Scalar> ks;
  // Table entry i holds i, which is b0 + 2*b1 + 4*b2, so only the single-bit masks get a
  // coefficient; mask 3, for instance, gives 3 - 1 - 2 + 0 = 0.
  for (int i = 0; i < 8; ++i) ks.push_back(S(i));
  auto a = window_coefficients(3, ks);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], (i == 1 || i == 2 || i == 4) ? S(i) : Scalar::zero()) << i;
  std::vector<std::pair<Scalar, Scalar>> table, table4;
  for (int i = 0; i < 8; ++i) table.push_back({S(100 + i * i), S(7 * i + 3)});
  for (int i = 0; i < 4; ++i) table4.push_back({S(50 + i * 3), S(11 * i + 1)});
  for (int idx = 0; idx < 8; ++idx) {
    TestConstraintSystem cs;
    std::vector<CircuitBool> bits;
    for (int j = 0; j < 3; ++j) bits.push_back(CircuitBool::plain(WitnessBit::allocate(cs, (idx >> j) & 1).value()));
    auto [x, y] = window_lookup_xy(cs, bits, table).value();
    EXPECT_EQ(*x.value(), table[idx].first);
    EXPECT_EQ(*y.value(), table[idx].second);
    // Only the low two bits select an entry and bit 2 flips the sign of y: idx 6 reads entry 2,
    // (56, 23), and returns (56, -23).
    auto [sx, sy] = window_lookup_xy_signed(cs, bits, table4).value();
    Scalar ey = table4[idx & 3].second;
    EXPECT_EQ(*sx.value(), table4[idx & 3].first);
    EXPECT_EQ(*sy.value(), (idx & 4) ? -ey : ey);
    EXPECT_EQ(cs.eval(sx.combination()), table4[idx & 3].first);
    EXPECT_TRUE(cs.is_satisfied());
    // A wrong looked-up value breaks the x constraint.
    cs.aux_values()[x.variable().idx.index] = cs.aux_values()[x.variable().idx.index] + Scalar::one();
    EXPECT_FALSE(cs.is_satisfied());
  }
  TestConstraintSystem cs;
  std::vector<CircuitBool> two(2, CircuitBool::fixed(true));
  EXPECT_THROW((void)window_lookup_xy(cs, two, table), platform::Panic);
  std::vector<CircuitBool> fixed3 = {CircuitBool::fixed(true), CircuitBool::fixed(false), CircuitBool::fixed(true)};
  // Bits 1, 0, 1 select entry 1 + 4 = 5, which is (125, 38). Fixed bits still cost two
  // constraints, one for each coordinate.
  auto r = window_lookup_xy(cs, fixed3, table).value();
  EXPECT_EQ(*r.first.value(), table[5].first);
  EXPECT_EQ(cs.num_constraints(), 2u);
}

TEST(Multipack, GroupsOf254) {
  for (std::size_t n : {0u, 254u, 255u, 256u}) {
    TestConstraintSystem cs;
    std::vector<CircuitBool> bits;
    for (std::size_t i = 0; i < n; ++i) bits.push_back(CircuitBool::plain(WitnessBit::allocate(cs, i % 3 == 0).value()));
    std::size_t c0 = cs.num_constraints();
    ASSERT_TRUE(pack_bits_into_inputs(cs, bits).ok());
    // Rounds up to whole groups of 254 bits: 0 gives 0, 254 gives 1, and both 255 and 256 give 2.
    std::size_t groups = (n + 253) / 254;
    EXPECT_EQ(cs.num_inputs(), 1 + groups);
    EXPECT_EQ(cs.num_constraints() - c0, groups);
    EXPECT_TRUE(cs.is_satisfied());
    if (n == 256) {
      // bits 254 (254 % 3 != 0 -> false) and 255 (true): value 2.
      EXPECT_EQ(cs.inputs()[2], S(2));
    }
  }
}

}  // namespace

namespace {
TEST(Helpers, WordBitAndDensityHelpers) {
  Word32 w = word32_constant(0x80000001);
  EXPECT_TRUE(w.to_le_bits()[0].fixed_value() && w.to_le_bits()[31].fixed_value());
  EXPECT_FALSE(w.to_le_bits()[1].fixed_value());
  EXPECT_EQ(word32_rotate_right(w, 0).value(), w.value());
  TestConstraintSystem cs;
  std::vector<CircuitBool> bits(32, CircuitBool::fixed(false));
  bits[3] = CircuitBool::fixed(true);
  EXPECT_EQ(word32_from_bits(bits).value(), std::optional<std::uint32_t>(8));
  // One bit without a value is enough to leave the whole word without one, though the other 31 are
  // known.
  bits[5] = CircuitBool::plain(WitnessBit(Variable::aux(0), std::nullopt));
  EXPECT_FALSE(word32_from_bits(bits).value().has_value());
  for (std::size_t n : {0u, 31u, 33u}) {
    try {
      (void)word32_from_bits(std::vector<CircuitBool>(n, CircuitBool::fixed(true)));
      ADD_FAILURE() << n << " bits made a word";
    } catch (const platform::Panic& p) {
      EXPECT_EQ(std::string(p.what()), "assertion `left == right` failed\n  left: " + std::to_string(n) + "\n right: 32");
    }
  }
  auto b = bytes_to_bits_lsb_first(std::vector<std::uint8_t>{0x01});
  ASSERT_EQ(b.size(), 8u);
  EXPECT_TRUE(b[0]);
  for (int i = 1; i < 8; ++i) EXPECT_FALSE(b[i]);
  DensityBits d;
  for (int i = 0; i < 3; ++i) density_push_zero(d);
  density_mark(d, 1);
  // Marking the same position twice counts once, so density_count gives the number of marked
  // positions, not of calls.
  density_mark(d, 1);
  EXPECT_EQ(density_count(d), 1u);
}
}  // namespace

namespace {

// Every mix of constant, allocated and negated bits: the values selected, the variables and constraints
// each lookup adds (the AND costs one of each only when both of its operands are allocated), and the
// same shape when no value is ever computed.
TEST(Lookup, ShapeAndValuesOverBitKinds) {
  std::vector<CoordinatePair> table8, table4;
  for (int i = 0; i < 8; ++i) table8.push_back({S(1000 + 17 * i * i), S(3 * i + 5)});
  table4 = {{S(9), S(0)}, {S(21), S(4)}, {S(33), S(8)}, {S(45), S(12)}};  // entry 0 has y = 0
  for (int kinds = 0; kinds < 27; ++kinds) {
    for (int vals = 0; vals < 8; ++vals) {
      TestConstraintSystem cs;
      ShapeConstraintSystem shape;
      std::vector<CircuitBool> bits, shape_bits;
      for (int j = 0; j < 3; ++j) {
        // Digit j of kinds in base 3 is the kind of bit j: 14 is 2 + 1*3 + 1*9, so bit 0 is
        // negated and bits 1 and 2 are plain.
        int kind = (kinds / (j == 0 ? 1 : j == 1 ? 3 : 9)) % 3;
        bool v = (vals >> j) & 1;
        if (kind == 0) {
          bits.push_back(CircuitBool::fixed(v));
          shape_bits.push_back(CircuitBool::fixed(v));
          continue;
        }
        // A negated bit holds the opposite value in its variable.
        auto b = WitnessBit::allocate(cs, kind == 1 ? v : !v).value();
        // The twin bit is allocated without a value but at the same point, so variable numbers in
        // shape line up with those in cs for the comparison below.
        auto sb = WitnessBit::allocate(shape, std::nullopt).value();
        bits.push_back(kind == 1 ? CircuitBool::plain(b) : CircuitBool::negated(b));
        shape_bits.push_back(kind == 1 ? CircuitBool::plain(sb) : CircuitBool::negated(sb));
      }
      auto allocated = [&](int j) { return !bits[j].is_fixed(); };
      std::size_t aux0 = cs.num_aux(), con0 = cs.num_constraints();
      auto [x, y] = window_lookup_xy(cs, bits, table8).value();
      EXPECT_EQ(*x.value(), table8[vals].first);
      EXPECT_EQ(*y.value(), table8[vals].second);
      // The three-bit lookup ands bits 1 and 2. One fixed operand makes that product free, so the
      // total is 2 or 3.
      std::size_t and3 = allocated(1) && allocated(2) ? 1 : 0;
      EXPECT_EQ(cs.num_aux() - aux0, 2 + and3);
      EXPECT_EQ(cs.num_constraints() - con0, 2 + and3);
      std::size_t aux1 = cs.num_aux(), con1 = cs.num_constraints();
      auto [sx, sy] = window_lookup_xy_signed(cs, bits, table4).value();
      Scalar ey = table4[vals & 3].second;
      EXPECT_EQ(cs.eval(sx.combination()), table4[vals & 3].first);
      EXPECT_EQ(*sx.value(), table4[vals & 3].first);
      EXPECT_EQ(*sy.value(), (vals & 4) ? -ey : ey);
      // The signed lookup ands bits 0 and 1 instead, since bit 2 is its sign, and it spends just
      // one further variable on two results: x comes back as a combination, hence the eval above.
      std::size_t and2 = allocated(0) && allocated(1) ? 1 : 0;
      EXPECT_EQ(cs.num_aux() - aux1, 1 + and2);
      EXPECT_EQ(cs.num_constraints() - con1, 1 + and2);
      EXPECT_TRUE(cs.is_satisfied()) << kinds << " " << vals;
      // Key generation: the same constraints without values.
      ASSERT_TRUE(window_lookup_xy(shape, shape_bits, table8).ok());
      ASSERT_TRUE(window_lookup_xy_signed(shape, shape_bits, table4).ok());
      EXPECT_TRUE(same_constraints(shape.constraints(), cs.constraints())) << kinds << " " << vals;
      EXPECT_EQ(shape.num_aux(), cs.num_aux());
    }
  }
}

TEST(Lookup, CoefficientsOfConstantTablesAndLengthChecks) {
  std::vector<Scalar> same(8, S(77));
  // A constant table needs only the coefficient for mask 0; the differences for larger masks
  // cancel, as in 77 - 77 = 0.
  auto k = window_coefficients(3, same);
  EXPECT_EQ(k[0], S(77));
  for (int i = 1; i < 8; ++i) EXPECT_EQ(k[i], Scalar::zero()) << i;
  // Every table value is the sum of the coefficients of its sub-masks.
  std::vector<Scalar> vals4 = {S(5), S(11), S(2), S(40)};
  // Gives 5, 6, -3 and 32: for mask 3 the sum is 5 + 6 - 3 + 32 = 40, the last entry.
  auto k4 = window_coefficients(2, vals4);
  for (std::size_t m = 0; m < 4; ++m) {
    Scalar sum = Scalar::zero();
    // The test below keeps the sub-masks of m: m = 2 keeps 0 and 2, so the sum is 5 - 3 = 2.
    for (std::size_t s = 0; s < 4; ++s)
      if ((s & m) == s) sum = sum + k4[s];
    EXPECT_EQ(sum, vals4[m]) << m;
  }
  TestConstraintSystem cs;
  std::vector<CoordinatePair> seven(7, {S(1), S(1)}), four(4, {S(1), S(1)});
  std::vector<CircuitBool> three(3, CircuitBool::fixed(false));
  auto panic_text = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const platform::Panic& p) {
      return p.what();
    }
    return "";
  };
  std::string m = panic_text([&] { (void)window_lookup_xy(cs, three, seven); });
  EXPECT_NE(m.find("7"), std::string::npos) << m;
  EXPECT_NE(m.find("8"), std::string::npos) << m;
  // The signed form takes exactly three bits with four entries, so here the number of bits is
  // wrong, not the table.
  m = panic_text([&] { (void)window_lookup_xy_signed(cs, std::vector<CircuitBool>(4, CircuitBool::fixed(true)), four); });
  EXPECT_NE(m.find("4"), std::string::npos) << m;
  EXPECT_NE(m.find("3"), std::string::npos) << m;
  EXPECT_EQ(cs.num_aux(), 0u);
  EXPECT_EQ(cs.num_constraints(), 0u);
}

// With values asked for, an absent bit value stops the lookup before anything is allocated.
TEST(Lookup, AbsentBitValuesAreAssignmentMissing) {
  std::vector<CoordinatePair> table8(8, {S(1), S(2)}), table4(4, {S(1), S(2)});
  TestConstraintSystem cs;
  auto known = CircuitBool::plain(WitnessBit::allocate(cs, true).value());
  // Refers to the same variable as known but carries no value, so a failure below is due to the
  // absent value alone.
  auto unknown = CircuitBool::plain(WitnessBit(Variable::aux(0), std::nullopt));
  std::size_t aux0 = cs.num_aux();
  for (int pos = 0; pos < 3; ++pos) {
    std::vector<CircuitBool> bits(3, known);
    bits[pos] = unknown;
    auto r = window_lookup_xy(cs, bits, table8);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, R1csError::Kind::AssignmentMissing);
    auto s = window_lookup_xy_signed(cs, bits, table4);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, R1csError::Kind::AssignmentMissing);
  }
  EXPECT_EQ(cs.num_aux(), aux0);
}

TEST(MultiEqAccumulator, FlushesBeforeAnEqualityThatDoesNotFit) {
  TestConstraintSystem cs;
  auto x = WitnessBit::allocate(cs, true).value();
  LinearCombination l = LinearCombination::zero().add(x.variable());
  LinearCombination r = LinearCombination::zero().add_scaled(S(3), x.variable());
  {
    // The block ends before the constraints are read because the destructor emits the 60 bits
    // still pending.
    MultiEqAccumulator eq(cs);
    eq.add_equality(200, l, l);
    eq.add_equality(60, l, r);  // 260 bits: the pending 200 go out first
    EXPECT_EQ(eq.emitted(), 1u);
    EXPECT_EQ(eq.bits_used(), 60u);
  }
  ASSERT_EQ(cs.num_constraints(), 3u);
  const auto& second = cs.constraints()[2];
  ASSERT_EQ(second.a.terms().size(), 1u);
  // The shift restarts with the new batch, so its first term has coefficient 1 again rather than
  // 2^200.
  EXPECT_EQ(second.a.terms()[0].coeff, Scalar::one());
  EXPECT_EQ(second.c.terms()[0].coeff, S(3));
  ASSERT_EQ(second.b.terms().size(), 1u);
  EXPECT_TRUE(second.b.terms()[0].var == R1csConstraintSystem::one());
  // 1 * 1 = 3 is false: the packed equality is really checked.
  EXPECT_EQ(cs.first_unsatisfied(), std::optional<std::size_t>(2));
}

}  // namespace
