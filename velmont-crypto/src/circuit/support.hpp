#pragma once
// Small helpers shared by the circuit gadgets (not installed).
#include <optional>
#include <span>
#include <vector>

#include "karvel/r1cs.hpp"

namespace velmont_crypto::circuit_detail {

using karvel::LinearCombination;
using karvel::R1csError;
using karvel::R1csResult;
using karvel::Scalar;
using karvel::Variable;

inline R1csError missing() { return R1csError::of(R1csError::Kind::AssignmentMissing); }
inline R1csError division_by_zero() { return R1csError::of(R1csError::Kind::DivisionByZero); }

inline R1csResult<Scalar> need(const std::optional<Scalar>& v) {
  if (!v) return platform::err(missing());
  return *v;
}
// num / den, or DivisionByZero.
inline R1csResult<Scalar> divide(const Scalar& num, const Scalar& den) {
  auto inv = bls12_381::scalar_invert(den);
  if (!inv.has_value()) return platform::err(division_by_zero());
  return num * inv.value;
}

// Replaces every element by its inverse with one field inversion; false (elements unchanged) when one
// of them is zero.
inline bool batch_invert(std::span<Scalar> xs) {
  if (xs.empty()) return true;
  std::vector<Scalar> prefix(xs.size());
  Scalar acc = Scalar::one();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    prefix[i] = acc;
    acc = acc * xs[i];
  }
  auto inv = bls12_381::scalar_invert(acc);
  if (!inv.has_value()) return false;
  Scalar all = inv.value;
  for (std::size_t i = xs.size(); i-- > 0;) {
    Scalar x = xs[i];
    xs[i] = all * prefix[i];
    all = all * x;
  }
  return true;
}

inline Variable one() { return karvel::R1csConstraintSystem::one(); }

// Combination builders: lc({{v, k}, ...}) keeps the order given.
struct T {
  Variable v;
  Scalar k;
};
inline LinearCombination lc(std::initializer_list<T> terms) {
  LinearCombination r;
  for (const auto& t : terms) r.push(t.v, t.k);
  return r;
}
inline LinearCombination lc_var(Variable v) { return lc({{v, Scalar::one()}}); }

}  // namespace velmont_crypto::circuit_detail
