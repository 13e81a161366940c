#pragma once
// Shared helpers of the circuit tests: deterministic random scalars and points, small-order points,
// allocated bit vectors and panic texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "karvel/gadgets/boolean.hpp"
#include "karvel/test_cs.hpp"
#include "platform/panic.hpp"
#include "ternak/point.hpp"
#include "circuit_witness.hpp"
#include "velmont_crypto/circuit/point.hpp"
#include "velmont_crypto/generators.hpp"

namespace circuit_test {

using karvel::CircuitBool;
using karvel::Scalar;
using karvel::TestConstraintSystem;
using karvel::WitnessBit;
using ternak::ExtendedPoint;
using ternak::TernakAffinePoint;
using ternak::TernakScalar;

using circuit_witness::random_base;
using circuit_witness::random_scalar;

inline ExtendedPoint random_subgroup_point(std::mt19937_64& rng) {
  return ternak::ternak_point_mul(velmont_crypto::GEN_SPENDING_KEY().p, random_scalar(rng));
}
// A random curve point, usually outside the prime-order subgroup.
inline ExtendedPoint random_curve_point(std::mt19937_64& rng) {
  for (;;) {
    std::array<std::uint8_t, 32> b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    auto p = ternak::ternak_point_from_bytes(b);
    if (p.has_value()) return p.value;
  }
}
// [r] P: the small-order part of P.
inline ExtendedPoint torsion_of(const ExtendedPoint& p) {
  return ternak::ternak_niels_mul_bytes(ternak::ternak_point_to_niels(p), ternak::kTernakOrderBytes);
}
inline int order_of_small(ExtendedPoint p) {
  for (int k = 0; k <= 3; ++k) {
    if (ternak::ternak_point_is_identity(p).to_bool_vartime()) return 1 << k;
    p = ternak::ternak_point_double(p);
  }
  return -1;
}
// One point of each small order 1, 2, 4 and 8 (found from random curve points).
inline std::vector<ExtendedPoint> small_order_points() {
  std::mt19937_64 rng(99);
  std::vector<ExtendedPoint> out(4, ExtendedPoint::identity());
  std::vector<bool> have = {true, false, false, false};
  while (!(have[1] && have[2] && have[3])) {
    ExtendedPoint t = torsion_of(random_curve_point(rng));
    for (int k = 0; k < 4; ++k) {
      ExtendedPoint q = t;
      for (int d = 0; d < 3 - k; ++d) q = ternak::ternak_point_double(q);  // shrink order 8 -> 2^k
      int ord = order_of_small(q);
      for (int j = 1; j < 4; ++j)
        if (ord == (1 << j) && !have[j]) {
          out[j] = q;
          have[j] = true;
        }
    }
  }
  return out;
}

inline TernakAffinePoint affine(const ExtendedPoint& p) { return ternak::ternak_point_to_affine(p); }

inline std::vector<CircuitBool> alloc_bits(karvel::R1csConstraintSystem& cs, const std::vector<bool>& v) {
  std::vector<CircuitBool> out;
  for (bool b : v) out.push_back(CircuitBool::plain(WitnessBit::allocate(cs, b).value()));
  return out;
}
inline Scalar S(std::uint64_t v) { return bls12_381::scalar_from_u64(v); }

inline std::vector<bool> scalar_bits(const TernakScalar& s, std::size_t n = 252) {
  auto bytes = ternak::ternak_scalar_to_bytes(s);
  std::vector<bool> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back((bytes[i / 8] >> (i % 8)) & 1);
  return out;
}
inline std::vector<bool> random_bits(std::mt19937_64& rng, std::size_t n) {
  std::vector<bool> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(rng() & 1);
  return out;
}

template <class F>
std::string panic_text(F&& f) {
  try {
    f();
  } catch (const platform::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

// The values a point variable carries, checked against the constraint system's assignment too.
inline TernakAffinePoint assigned(const TestConstraintSystem& cs, const velmont_crypto::TernakPointVar& p) {
  TernakAffinePoint a{cs.eval(karvel::LinearCombination::zero().add(p.u().variable())),
                      cs.eval(karvel::LinearCombination::zero().add(p.v().variable()))};
  EXPECT_TRUE(p.value().has_value());
  if (p.value()) {
    EXPECT_EQ(*p.value(), a);
  }
  return a;
}

// Flips one auxiliary value and reports whether the system became unsatisfied (then restores it).
inline bool breaks_when_changed(TestConstraintSystem& cs, karvel::Variable v) {
  auto& slot = cs.aux_values().at(v.idx.index);
  Scalar keep = slot;
  slot = slot + Scalar::one();
  bool broken = !cs.is_satisfied();
  slot = keep;
  return broken;
}

}  // namespace circuit_test
