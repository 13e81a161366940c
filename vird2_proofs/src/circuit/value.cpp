/*
 * Computes with assigned values, which are zero, a plain field element or an unevaluated fraction,
 * and prints the circuit's value and cell types. Sums and negations keep fractions open, so the
 * costly inversion waits until assigned_evaluate. A fraction with denominator zero counts as zero
 * throughout.
 */
#include "vird2_proofs/circuit/value.hpp"

namespace vird2_proofs {

Value<Fp> invert_or_zero(const Value<Fp>& a) {
  // Zero has no inverse and maps to zero instead of failing.
  return a.map([](const Fp& x) { return x.invert().unwrap_or_zero(); });
}

// Compares the form and not the number: 1/2 differs from 2/4, and a trivial 0 differs from Zero.
bool operator==(const Assigned& a, const Assigned& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Assigned::Kind::Zero:
      return true;
    case Assigned::Kind::Trivial:
      return a.num == b.num;
    case Assigned::Kind::Rational:
      break;
  }
  return a.num == b.num && a.den == b.den;
}

Assigned assigned_add(const Assigned& left, const Assigned& right) noexcept {
  using K = Assigned::Kind;
  if (left.kind == K::Zero) return right;
  if (right.kind == K::Zero) return left;
  // Without this, a zero denominator would carry into the sum and wipe out the other side: 1/0 + 3
  // must give 3, but the general formula would give 1/0, which evaluates to 0.
  if (left.kind == K::Rational && left.den.is_zero().to_bool_vartime()) return right;
  if (right.kind == K::Rational && right.den.is_zero().to_bool_vartime()) return left;
  if (left.kind == K::Trivial && right.kind == K::Trivial) return Assigned::trivial(left.num + right.num);
  if (left.kind == K::Rational && right.kind == K::Trivial)
    return Assigned::rational(left.num + left.den * right.num, left.den);
  if (left.kind == K::Trivial && right.kind == K::Rational)
    return Assigned::rational(right.num + right.den * left.num, right.den);
  // Cross-multiplies without inverting or reducing: 1/2 + 1/3 becomes (3 + 2)/6.
  return Assigned::rational(left.num * right.den + left.den * right.num, left.den * right.den);
}

Assigned assigned_neg(const Assigned& a) noexcept {
  switch (a.kind) {
    case Assigned::Kind::Zero:
      return a;
    case Assigned::Kind::Trivial:
      return Assigned::trivial(-a.num);
    case Assigned::Kind::Rational:
      break;
  }
  // The denominator stays untouched, so a fraction that counts as zero still does after negation.
  return Assigned::rational(-a.num, a.den);
}

Fp assigned_rational_evaluate(const Fp& n, const Fp& d) {
  // Skips the inversion when there is nothing to divide by.
  if (d == Fp::one()) return n;
  const std::optional<Fp> inv = d.invert_vartime();
  // No inverse exists only for denominator zero, which yields zero.
  return inv ? n * *inv : Fp::zero();
}

Fp assigned_evaluate(const Assigned& a) {
  switch (a.kind) {
    case Assigned::Kind::Zero:
      return Fp::zero();
    case Assigned::Kind::Trivial:
      return a.num;
    case Assigned::Kind::Rational:
      break;
  }
  return assigned_rational_evaluate(a.num, a.den);
}

std::vector<Value<Fp>> transpose_values_widened(const Value<std::vector<std::uint8_t>>& v, std::size_t length) {
  std::vector<Value<Fp>> out;
  out.reserve(length);
  // An unknown vector still gives the requested number of entries, each unknown, so callers see
  // the same shape with or without values.
  if (!v.inner) {
    out.resize(length);
    return out;
  }
  // A known vector must match the requested length exactly; it is neither cut nor padded.
  assert_eq(v.inner->size(), length, "vird2_proofs::circuit::value::transpose_values");
  for (std::uint8_t b : *v.inner) out.push_back(Value<Fp>::known(Fp::from_u64(b)));
  return out;
}

std::string debug(const Fp& x) { return x.to_hex(); }
std::string debug(const Value<Fp>& v) {
  return std::string("Value { inner: ") + (v.inner ? "Some(" + v.inner->to_hex() + ")" : "None") + " }";
}
std::string debug(const Value<Assigned>& v) { return "Value { inner: " + debug(v.inner) + " }"; }
std::string debug_region_index(RegionIndex i) { return "RegionIndex(" + std::to_string(i) + ")"; }
std::string debug(const Cell& c) {
  return "Cell { region_index: " + debug_region_index(c.region_index) +
         ", row_offset: " + std::to_string(c.row_offset) + ", column: " + debug(c.column) + " }";
}
namespace {
// Both AssignedCell forms print this same text, whatever their value type.
const char* const kFpMarker = "PhantomData<marso_curves::fields::fp::Fp>";
}
std::string debug(const AssignedCell<Fp>& c) {
  return "AssignedCell { value: " + debug(c.value) + ", cell: " + debug(c.cell) + ", _marker: " + kFpMarker + " }";
}
std::string debug(const AssignedCell<Assigned>& c) {
  return "AssignedCell { value: " + debug(c.value) + ", cell: " + debug(c.cell) + ", _marker: " + kFpMarker + " }";
}

}  // namespace vird2_proofs
