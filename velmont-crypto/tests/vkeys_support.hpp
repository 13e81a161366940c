#pragma once
// Helpers shared by the key, address and derivation tests.
#include <array>
#include <cstdint>
#include <random>

#include "ternak/point.hpp"

namespace vkeys_test {

inline std::array<std::uint8_t, 32> bytes32(std::mt19937_64& rng) {
  std::array<std::uint8_t, 32> b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A curve point outside the prime-order subgroup with a non-trivial small-order component, and a point of
// small order other than the identity.
inline ternak::ExtendedPoint point_with_torsion(std::mt19937_64& rng) {
  for (;;) {
    auto b = bytes32(rng);
    auto p = ternak::ternak_point_from_bytes(b);
    if (p.has_value() && !ternak::ternak_point_is_torsion_free(p.value).to_bool_vartime()) return p.value;
  }
}
inline ternak::ExtendedPoint small_order_point(std::mt19937_64& rng) {
  for (;;) {
    auto t = ternak::ternak_niels_mul_bytes(ternak::ternak_point_to_niels(point_with_torsion(rng)),
                                            ternak::kTernakOrderBytes);
    if (!ternak::ternak_point_is_identity(t).to_bool_vartime()) return t;
  }
}

// The same point with projective coordinates scaled by a non-trivial factor.
inline ternak::ExtendedPoint rescaled(const ternak::ExtendedPoint& p) {
  ternak::TernakBase k = ternak::TernakBase::one() + ternak::TernakBase::one() + ternak::TernakBase::one();
  return {p.u * k, p.v * k, p.z * k, p.t1 * k, p.t2};
}

}  // namespace vkeys_test
