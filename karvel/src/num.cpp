/*
 * Represents a field element in a circuit as a variable paired with an optional known value, and
 * builds arithmetic, bit decomposition and conditional swapping on it. An operation works out its
 * result natively when the inputs are known, allocates a variable for it, then adds the constraint
 * tying that variable to the inputs. Missing values travel as empty optionals and become an error
 * only when the constraint system asks for the assignment, so the same constraints can be laid
 * down without a witness. Allocation errors go straight back to the caller, with earlier
 * allocations left in the system.
 */
#include "karvel/gadgets/num.hpp"

#include "platform/panic.hpp"

#include "gadget_errors.hpp"

namespace karvel {

using LC = LinearCombination;

namespace {
// Called from inside allocation closures, so an absent value fails only if the constraint system
// evaluates the closure.
R1csResult<Scalar> need(const std::optional<Scalar>& v) {
  if (!v) return platform::err(detail::missing());
  return *v;
}
const auto name_num = [] { return std::string("num"); };
}  // namespace

// The closure keeps a copy of what f yields, since alloc hands back only the variable. If the
// closure is not run, or f fails, the copy stays empty.
R1csResult<WitnessNum> WitnessNum::allocate(R1csConstraintSystem& cs, ValueFn f) {
  std::optional<Scalar> got;
  auto var = cs.alloc(name_num, [&]() -> R1csResult<Scalar> {
    auto r = f();
    if (r) got = r.value();
    return r;
  });
  if (!var) return platform::err(var.error());
  return WitnessNum(got, var.value());
}

// Allocates a separate input variable and enforces input * 1 = this number; without that
// constraint the two would be unrelated.
R1csStatus WitnessNum::expose_as_input(R1csConstraintSystem& cs) const {
  auto in = cs.alloc_input([] { return std::string("input"); }, [&]() { return need(value_); });
  if (!in) return platform::err(in.error());
  Variable i = in.value(), n = var_, one = R1csConstraintSystem::one();
  cs.enforce([] { return std::string("enforce input"); }, [&](LC lc) { return std::move(lc).add(i); },
             [&](LC lc) { return std::move(lc).add(one); }, [&](LC lc) { return std::move(lc).add(n); });
  return ok();
}

namespace {
// Enforces 0 * 0 = sum(2^i * bit_i) - n, so the bits must come least significant first. Bits 1, 0,
// 1 take coefficients 1, 2, 4 and force n = 5. The equality holds modulo the field order only.
void enforce_packing(R1csConstraintSystem& cs, const std::vector<WitnessBit>& lsb_first, Variable n) {
  cs.enforce([] { return std::string("unpacking constraint"); }, [](LC lc) { return lc; }, [](LC lc) { return lc; },
             [&](LC lc) {
               Scalar coeff = Scalar::one();
               for (const auto& b : lsb_first) {
                 lc.push(b.variable(), coeff);
                 coeff = bls12_381::scalar_double(coeff);
               }
               lc.push(n, -Scalar::one());
               return lc;
             });
}
}  // namespace

R1csResult<std::vector<CircuitBool>> WitnessNum::decompose_le(R1csConstraintSystem& cs) const {
  auto bits = scalar_to_witness_bits_le(cs, value_);
  if (!bits) return platform::err(bits.error());
  enforce_packing(cs, bits.value(), var_);
  std::vector<CircuitBool> out;
  for (const auto& b : bits.value()) out.push_back(CircuitBool::plain(b));
  return out;
}

// Packing alone would also accept the bits of value + q where they fit, so this walks q - 1 from
// the top and keeps the bits at or below it. With a bound of 1010, bit 2 is tied to bit 3, and bit
// 0 to (bit 3 and bit 1), which rules out 1100 and 1011.
R1csResult<std::vector<CircuitBool>> WitnessNum::decompose_le_canonical(R1csConstraintSystem& cs) const {
  std::optional<std::array<std::uint64_t, 4>> a;
  // Leaves Montgomery form, so that the limbs hold the ordinary integer whose bits are compared
  // with q - 1.
  if (value_) a = bls12_381::scalar_montgomery_reduce(*value_);
  std::array<std::uint64_t, 4> qm1{bls12_381::Scalar::MODULUS[0] - 1, bls12_381::Scalar::MODULUS[1],
                                   bls12_381::Scalar::MODULUS[2], bls12_381::Scalar::MODULUS[3]};
  std::vector<WitnessBit> bits_msb_first;
  std::vector<WitnessBit> pending_ones;
  std::optional<WitnessBit> prefix_flag;
  bool found = false;
  for (int p = 255; p >= 0; --p) {
    bool qbit = (qm1[p / 64] >> (p % 64)) & 1;
    std::optional<bool> abit;
    if (a) abit = (((*a)[p / 64] >> (p % 64)) & 1) != 0;
    // Positions above the bound's highest one get no variable, so the result has fewer than 256
    // bits.
    if (!found && !qbit) {
      if (abit && *abit) platform::panic("assertion failed: !e");
      continue;
    }
    found = true;
    if (qbit) {
      auto b = WitnessBit::allocate(cs, abit);
      if (!b) return platform::err(b.error());
      pending_ones.push_back(b.value());
      bits_msb_first.push_back(b.value());
    } else {
      // A run of ones in the bound has just ended. Folding the old flag in with the run's bits
      // makes the new flag true only if the witness has matched every one of the bound so far.
      // Further zeros in a row reuse the flag.
      if (!pending_ones.empty()) {
        if (prefix_flag) pending_ones.push_back(*prefix_flag);
        WitnessBit cur = pending_ones[0];
        for (std::size_t k = 1; k < pending_ones.size(); ++k) {
          auto r = WitnessBit::and_(cs, cur, pending_ones[k]);
          if (!r) return platform::err(r.error());
          cur = r.value();
        }
        prefix_flag = cur;
        pending_ones.clear();
      }
      if (!prefix_flag) platform::panic("char always starts with a one");
      auto b = WitnessBit::allocate_zero_if(cs, abit, *prefix_flag);
      if (!b) return platform::err(b.error());
      bits_msb_first.push_back(b.value());
    }
  }
  // q is odd, so bit 0 of q - 1 is zero and closes the last run.
  BRELM_ASSERT(pending_ones.empty(), "q - 1 ends in zeros");
  std::vector<WitnessBit> lsb(bits_msb_first.rbegin(), bits_msb_first.rend());
  enforce_packing(cs, lsb, var_);
  std::vector<CircuitBool> out;
  for (const auto& b : lsb) out.push_back(CircuitBool::plain(b));
  return out;
}

R1csResult<WitnessNum> WitnessNum::mul(R1csConstraintSystem& cs, const WitnessNum& other) const {
  std::optional<Scalar> v;
  if (value_ && other.value_) v = *value_ * *other.value_;
  auto c = cs.alloc([] { return std::string("product"); }, [&]() { return need(v); });
  if (!c) return platform::err(c.error());
  Variable x = var_, y = other.var_, z = c.value();
  cs.enforce([] { return std::string("multiplication"); }, [&](LC lc) { return std::move(lc).add(x); },
             [&](LC lc) { return std::move(lc).add(y); }, [&](LC lc) { return std::move(lc).add(z); });
  return WitnessNum(v, z);
}

R1csResult<WitnessNum> WitnessNum::square(R1csConstraintSystem& cs) const {
  std::optional<Scalar> v;
  if (value_) v = bls12_381::scalar_square(*value_);
  auto c = cs.alloc([] { return std::string("squared num"); }, [&]() { return need(v); });
  if (!c) return platform::err(c.error());
  Variable x = var_, z = c.value();
  cs.enforce([] { return std::string("squaring"); }, [&](LC lc) { return std::move(lc).add(x); },
             [&](LC lc) { return std::move(lc).add(x); }, [&](LC lc) { return std::move(lc).add(z); });
  return WitnessNum(v, z);
}

// Enforces x * inv = 1, which no inv satisfies when x is zero. With a known zero the closure
// reports DivisionByZero instead of trying to invert.
R1csStatus WitnessNum::require_nonzero(R1csConstraintSystem& cs) const {
  auto inv = cs.alloc([] { return std::string("ephemeral inverse"); }, [&]() -> R1csResult<Scalar> {
    if (!value_) return platform::err(detail::missing());
    if (bls12_381::scalar_is_zero(*value_).to_bool_vartime()) return platform::err(R1csError::of(R1csError::Kind::DivisionByZero));
    auto i = bls12_381::scalar_invert(*value_);
    BRELM_ASSERT(i.has_value(), "a nonzero scalar has an inverse");
    return i.value;
  });
  if (!inv) return platform::err(inv.error());
  Variable x = var_, y = inv.value(), one = R1csConstraintSystem::one();
  cs.enforce([] { return std::string("nonzero assertion constraint"); }, [&](LC lc) { return std::move(lc).add(x); },
             [&](LC lc) { return std::move(lc).add(y); }, [&](LC lc) { return std::move(lc).add(one); });
  return ok();
}

// Returns (a, b) when s is false and (b, a) when it is true.
R1csResult<std::pair<WitnessNum, WitnessNum>> WitnessNum::swap_if(R1csConstraintSystem& cs, const WitnessNum& a,
                                                                 const WitnessNum& b, const CircuitBool& s) {
  // Called with true for the first result and false for the second, so the two always take
  // opposite inputs. An unknown s leaves both empty.
  auto pick = [&](bool want_b_when_true) -> std::optional<Scalar> {
    auto sv = s.value();
    if (!sv) return std::nullopt;
    bool take_b = (*sv == want_b_when_true);
    return take_b ? b.value() : a.value();
  };
  std::optional<Scalar> cv = pick(true), dv = pick(false);
  Variable one = R1csConstraintSystem::one();
  auto c = cs.alloc([] { return std::string("conditional reversal result 1"); }, [&]() { return need(cv); });
  if (!c) return platform::err(c.error());
  Variable av = a.variable(), bv = b.variable(), cvar = c.value();
  // (a - b) * s = a - c. With a = 7 and b = 3, s = 1 gives 4 = 7 - c, so c = 3, while s = 0 gives
  // c = 7. The second constraint is the same with a and b exchanged.
  cs.enforce([] { return std::string("first conditional reversal"); },
             [&](LC lc) { return std::move(lc).add(av).sub(bv); },
             [&](LC) { return s.scaled_combination(one, Scalar::one()); },
             [&](LC lc) { return std::move(lc).add(av).sub(cvar); });
  auto d = cs.alloc([] { return std::string("conditional reversal result 2"); }, [&]() { return need(dv); });
  if (!d) return platform::err(d.error());
  Variable dvar = d.value();
  cs.enforce([] { return std::string("second conditional reversal"); },
             [&](LC lc) { return std::move(lc).add(bv).sub(av); },
             [&](LC) { return s.scaled_combination(one, Scalar::one()); },
             [&](LC lc) { return std::move(lc).add(bv).sub(dvar); });
  return std::make_pair(WitnessNum(cv, cvar), WitnessNum(dv, dvar));
}

// Consumes the combination: the linear part is extended in place and moved into the result. The
// term is appended even when the bit is unknown or false; only the tracked value depends on it,
// and once empty it stays empty.
NumCombination NumCombination::add_scaled_bool(Variable one, const CircuitBool& bit, const Scalar& k) && {
  std::optional<Scalar> v;
  auto bv = bit.value();
  if (value_ && bv) v = *bv ? *value_ + k : *value_;
  lc_.append(bit.scaled_combination(one, k));
  return NumCombination(v, std::move(lc_));
}

}  // namespace karvel
