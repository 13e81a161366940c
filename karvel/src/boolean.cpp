/*
 * Represents boolean values and gates as R1CS variables and constraints, carrying an optional
 * witness value beside each variable. A WitnessBit is one allocated variable, while a CircuitBool
 * is such a bit, its negation or a constant, so negation and gates with a constant input add no
 * constraint. A gate on two non-constant CircuitBools picks the WitnessBit gate that absorbs the
 * negations, and that gate allocates one variable and enforces one product. The functions at the
 * end split integers, field elements and bytes into bits, least significant first.
 */
#include "karvel/gadgets/boolean.hpp"

#include "platform/panic.hpp"

#include "gadget_errors.hpp"

namespace karvel {

using LC = LinearCombination;

namespace {
// An unknown value becomes an error only when the allocation closure runs, so a constraint system
// that never calls the closure can still build the circuit without a witness.
R1csResult<Scalar> bit_value(std::optional<bool> v) {
  if (!v) return platform::err(detail::missing());
  return *v ? Scalar::one() : Scalar::zero();
}
const auto name_bit = [] { return std::string("bit"); };
}  // namespace

// Enforces (1 - a) * a = 0, which in a field holds only for 0 and 1.
R1csResult<WitnessBit> WitnessBit::allocate(R1csConstraintSystem& cs, std::optional<bool> v) {
  auto var = cs.alloc(name_bit, [&]() { return bit_value(v); });
  if (!var) return platform::err(var.error());
  Variable a = var.value();
  Variable one = R1csConstraintSystem::one();
  cs.enforce([] { return std::string("boolean constraint"); },
             [&](LC lc) { return std::move(lc).add(one).sub(a); }, [&](LC lc) { return std::move(lc).add(a); },
             [](LC lc) { return lc; });
  return WitnessBit(a, v);
}

// Enforces (1 - f - a) * a = 0. With f = 0 this is the plain boolean constraint; with f = 1 it
// becomes -a * a = 0, so a must be 0. It relies on f already being held to 0 or 1. A true v beside
// a true f is not reported here: it yields an assignment that breaks the constraint.
R1csResult<WitnessBit> WitnessBit::allocate_zero_if(R1csConstraintSystem& cs, std::optional<bool> v, const WitnessBit& f) {
  auto var = cs.alloc(name_bit, [&]() { return bit_value(v); });
  if (!var) return platform::err(var.error());
  Variable a = var.value();
  Variable one = R1csConstraintSystem::one();
  Variable fv = f.variable();
  cs.enforce([] { return std::string("boolean constraint"); },
             [&](LC lc) { return std::move(lc).add(one).sub(fv).sub(a); },
             [&](LC lc) { return std::move(lc).add(a); }, [](LC lc) { return lc; });
  return WitnessBit(a, v);
}

namespace {
// Shared path of the two-input gates: op computes the witness value outside the circuit and build
// enforces the same relation between the variables, so the two must agree on all four input pairs.
template <class ValueOp, class Build>
R1csResult<WitnessBit> two_input(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b, ValueOp op,
                                 Build build) {
  std::optional<bool> rv;
  // Both inputs must be known, even where one would settle the result: false and unknown gives
  // unknown.
  if (a.value() && b.value()) rv = op(*a.value(), *b.value());
  auto var = cs.alloc(name_bit, [&]() { return bit_value(rv); });
  if (!var) return platform::err(var.error());
  Variable c = var.value();
  // The result needs no boolean constraint of its own, since each gate's equation gives exactly 0
  // or 1 when both inputs are 0 or 1.
  build(a.variable(), b.variable(), c);
  return WitnessBit(c, rv);
}
}  // namespace

R1csResult<WitnessBit> WitnessBit::and_(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b) {
  return two_input(cs, a, b, [](bool x, bool y) { return x && y; }, [&](Variable x, Variable y, Variable c) {
    cs.enforce([] { return std::string("and"); }, [&](LC lc) { return std::move(lc).add(x); },
               [&](LC lc) { return std::move(lc).add(y); }, [&](LC lc) { return std::move(lc).add(c); });
  });
}
// Enforces a * (1 - b) = c, so the order of the arguments matters: a = 1, b = 0 gives 1, but a =
// 0, b = 1 gives 0.
R1csResult<WitnessBit> WitnessBit::and_not(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b) {
  return two_input(cs, a, b, [](bool x, bool y) { return x && !y; }, [&](Variable x, Variable y, Variable c) {
    Variable one = R1csConstraintSystem::one();
    cs.enforce([] { return std::string("and not"); }, [&](LC lc) { return std::move(lc).add(x); },
               [&](LC lc) { return std::move(lc).add(one).sub(y); }, [&](LC lc) { return std::move(lc).add(c); });
  });
}
// Enforces (1 - a) * (1 - b) = c, which is 1 only when both inputs are 0.
R1csResult<WitnessBit> WitnessBit::nor(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b) {
  return two_input(cs, a, b, [](bool x, bool y) { return !x && !y; }, [&](Variable x, Variable y, Variable c) {
    Variable one = R1csConstraintSystem::one();
    cs.enforce([] { return std::string("nor"); }, [&](LC lc) { return std::move(lc).add(one).sub(x); },
               [&](LC lc) { return std::move(lc).add(one).sub(y); }, [&](LC lc) { return std::move(lc).add(c); });
  });
}
R1csResult<WitnessBit> WitnessBit::xor_(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b) {
  // With a = b = 1 the equation below reads 2 = 2 - c, so c = 0; with a = 1, b = 0 it reads 0 = 1
  // - c, so c = 1.
  return two_input(cs, a, b, [](bool x, bool y) { return x != y; }, [&](Variable x, Variable y, Variable c) {
    // (a + a) * b = a + b - c
    cs.enforce([] { return std::string("xor"); }, [&](LC lc) { return std::move(lc).add(x).add(x); },
               [&](LC lc) { return std::move(lc).add(y); }, [&](LC lc) { return std::move(lc).add(x).add(y).sub(c); });
  });
}

// Only the kind or the constant flips; the result refers to the same variable.
CircuitBool CircuitBool::not_() const {
  switch (kind_) {
    case Kind::Plain:
      return negated(bit_);
    case Kind::Negated:
      return plain(bit_);
    case Kind::Fixed:
      break;
  }
  return fixed(!fixed_);
}

std::optional<bool> CircuitBool::value() const {
  switch (kind_) {
    case Kind::Plain:
      return bit_.value();
    case Kind::Negated:
      if (!bit_.value()) return std::nullopt;
      return !*bit_.value();
    case Kind::Fixed:
      break;
  }
  return fixed_;
}

// Expresses k times this value without a new variable. A negated bit becomes k - k * bit: for k =
// 4 that is 4 when the bit is 0 and 0 when it is 1. A false constant gives an empty combination.
LinearCombination CircuitBool::scaled_combination(Variable one, const Scalar& k) const {
  LC lc;
  switch (kind_) {
    case Kind::Fixed:
      if (fixed_) lc.push(one, k);
      break;
    case Kind::Plain:
      lc.push(bit_.variable(), k);
      break;
    case Kind::Negated:
      lc.push(one, k);
      lc.push(bit_.variable(), -k);
      break;
  }
  return lc;
}

R1csResult<CircuitBool> CircuitBool::xor_(R1csConstraintSystem& cs, const CircuitBool& a, const CircuitBool& b) {
  // Constants are settled first, because the code below reads bit() from both operands, and a
  // constant has no variable behind it.
  if (a.is_fixed() && !a.fixed_value()) return b;
  if (b.is_fixed() && !b.fixed_value()) return a;
  if (a.is_fixed() && a.fixed_value()) return b.not_();
  if (b.is_fixed() && b.fixed_value()) return a.not_();
  // One negation moves to the output, as p xor (not n) equals not (p xor n). Two negations cancel,
  // so equal kinds fall through to a plain result.
  if (a.kind() != b.kind()) {
    const WitnessBit& p = a.kind() == Kind::Plain ? a.bit() : b.bit();
    const WitnessBit& n = a.kind() == Kind::Plain ? b.bit() : a.bit();
    auto r = WitnessBit::xor_(cs, p, n);
    if (!r) return platform::err(r.error());
    return negated(r.value());
  }
  auto r = WitnessBit::xor_(cs, a.bit(), b.bit());
  if (!r) return platform::err(r.error());
  return plain(r.value());
}

R1csResult<CircuitBool> CircuitBool::and_(R1csConstraintSystem& cs, const CircuitBool& a, const CircuitBool& b) {
  if ((a.is_fixed() && !a.fixed_value()) || (b.is_fixed() && !b.fixed_value())) return fixed(false);
  // False constants have returned already, so a constant here is true and the other operand is the
  // answer.
  if (a.is_fixed()) return b;
  if (b.is_fixed()) return a;
  // The plain operand's bit comes first in the and-not.
  auto r = [&]() -> R1csResult<WitnessBit> {
    if (a.kind() == Kind::Plain && b.kind() == Kind::Negated) return WitnessBit::and_not(cs, a.bit(), b.bit());
    if (a.kind() == Kind::Negated && b.kind() == Kind::Plain) return WitnessBit::and_not(cs, b.bit(), a.bit());
    // A plain b was handled above, so both operands are negated here, and (not x) and (not y) is
    // the nor of the underlying bits.
    if (a.kind() == Kind::Negated) return WitnessBit::nor(cs, a.bit(), b.bit());
    return WitnessBit::and_(cs, a.bit(), b.bit());
  }();
  if (!r) return platform::err(r.error());
  return plain(r.value());
}

// Entry i has weight 2^i, so 6 gives false, true, true, then 61 times false. An absent v still
// goes through the same 64 allocations with unknown values.
R1csResult<std::vector<CircuitBool>> u64_to_bools_le(R1csConstraintSystem& cs, std::optional<std::uint64_t> v) {
  std::vector<CircuitBool> out;
  out.reserve(64);
  for (int i = 0; i < 64; ++i) {
    std::optional<bool> b;
    if (v) b = ((*v >> i) & 1) != 0;
    auto r = WitnessBit::allocate(cs, b);
    if (!r) return platform::err(r.error());
    out.push_back(CircuitBool::plain(r.value()));
  }
  return out;
}

// Splits x into as many bits as the modulus has. The constraints added here only hold each bit to
// 0 or 1; none ties the bits to a variable for x, so a caller that needs that link must enforce
// it.
R1csResult<std::vector<WitnessBit>> field_to_witness_bits_le(R1csConstraintSystem& cs,
                                                             const std::optional<std::array<std::uint64_t, 4>>& x,
                                                             const std::array<std::uint64_t, 4>& modulus,
                                                             std::size_t bit_length) {
  std::vector<std::optional<bool>> msb_first;
  if (x) {
    bool found = false;
    for (int p = 255; p >= 0; --p) {
      bool mbit = (modulus[p / 64] >> (p % 64)) & 1;
      // Collection starts at the modulus's top set bit and takes x's bit from there down. With
      // modulus 13 (1101) and x = 5 it gathers 0, 1, 0, 1, which the loop below reverses to 1, 0,
      // 1, 0.
      if (mbit) found = true;
      if (found) msb_first.push_back(((*x)[p / 64] >> (p % 64)) & 1);
    }
    BRELM_ASSERT(msb_first.size() == bit_length, "bit count equals the field's bit length");
  } else {
    // Unknown bits keep the count the same, so the circuit has one shape with or without a
    // witness.
    msb_first.assign(bit_length, std::nullopt);
  }
  std::vector<WitnessBit> out;
  out.reserve(bit_length);
  for (std::size_t i = 0; i < bit_length; ++i) {
    auto r = WitnessBit::allocate(cs, msb_first[bit_length - 1 - i]);
    if (!r) return platform::err(r.error());
    out.push_back(r.value());
  }
  return out;
}

R1csResult<std::vector<WitnessBit>> scalar_to_witness_bits_le(R1csConstraintSystem& cs, const std::optional<Scalar>& x) {
  std::optional<std::array<std::uint64_t, 4>> c;
  // The limbs must leave Montgomery form first, or the bits would be those of the internal
  // representation rather than of the number.
  if (x) c = bls12_381::scalar_montgomery_reduce(*x);
  const auto& q = bls12_381::Scalar::MODULUS;
  return field_to_witness_bits_le(cs, c, {q[0], q[1], q[2], q[3]}, 255);
}

R1csResult<std::vector<CircuitBool>> field_to_bools_le(R1csConstraintSystem& cs, const std::optional<Scalar>& x) {
  auto bits = scalar_to_witness_bits_le(cs, x);
  if (!bits) return platform::err(bits.error());
  std::vector<CircuitBool> out;
  out.reserve(bits.value().size());
  for (const auto& b : bits.value()) out.push_back(CircuitBool::plain(b));
  return out;
}

// Bytes keep their order and only the bits within each run from low to high: 0x06 gives 0, 1, 1,
// 0, 0, 0, 0, 0.
std::vector<bool> bytes_to_bits_lsb_first(std::span<const std::uint8_t> bytes) {
  std::vector<bool> out;
  out.reserve(bytes.size() * 8);
  for (std::uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) out.push_back((b >> i) & 1);
  return out;
}

}  // namespace karvel
