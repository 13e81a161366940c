#pragma once
// The Ternak scalar field (order r of the prime-order subgroup, 252 bits) and the base field, which is the
// BLS12-381 scalar field. Scalars are four 64-bit limbs in Montgomery form (R = 2^256), always reduced;
// every operation is constant time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "bls12_381/ct.hpp"
#include "bls12_381/scalar.hpp"

namespace ternak {

using bls12_381::Choice;
using bls12_381::CtOption;
using TernakBase = bls12_381::Scalar;

struct TernakScalar {
  std::uint64_t l[4];
  static constexpr TernakScalar zero() { return TernakScalar{{0, 0, 0, 0}}; }
  static constexpr TernakScalar one() {
    return TernakScalar{{0x25f80bb3b99607d9ULL, 0xf315d62f66b6e750ULL, 0x932514eeeb8814f4ULL, 0x09a6fc6f479155c6ULL}};
  }
};

namespace detail {
inline constexpr std::uint64_t kR[4] = {0xd0970e5ed6f72cb7ULL, 0xa6682093ccc81082ULL, 0x06673b0101343b00ULL,
                                        0x0e7db4ea6533afa9ULL};
inline constexpr std::uint64_t kRInv = 0x1ba3a358ef788ef9ULL;
inline constexpr TernakScalar kR2{{0x67719aa495e57731ULL, 0x51b0cef09ce3fc26ULL, 0x69dab7fac026e9a5ULL,
                                   0x04f6547b8d127688ULL}};
inline constexpr TernakScalar kR3{{0xe0d6c6563d830544ULL, 0x323e3883598d0f85ULL, 0xf0fea3004c2e2ba8ULL,
                                   0x05874f84946737ecULL}};
}  // namespace detail

// r itself, little-endian: the scalar of the subgroup check.
inline constexpr std::array<std::uint8_t, 32> kTernakOrderBytes = {
    0xb7, 0x2c, 0xf7, 0xd6, 0x5e, 0x0e, 0x97, 0xd0, 0x82, 0x10, 0xc8, 0xcc, 0x93, 0x20, 0x68, 0xa6,
    0x00, 0x3b, 0x34, 0x01, 0x01, 0x3b, 0x67, 0x06, 0xa9, 0xaf, 0x33, 0x65, 0xea, 0xb4, 0x7d, 0x0e};

TernakScalar ternak_scalar_montgomery_reduce(const std::array<std::uint64_t, 8>& t);
TernakScalar ternak_scalar_mul(const TernakScalar& a, const TernakScalar& b);
TernakScalar ternak_scalar_square(const TernakScalar& a);
TernakScalar ternak_scalar_add(const TernakScalar& a, const TernakScalar& b);
TernakScalar ternak_scalar_sub(const TernakScalar& a, const TernakScalar& b);
TernakScalar ternak_scalar_neg(const TernakScalar& a);
TernakScalar ternak_scalar_double(const TernakScalar& a);

// Present exactly when the little-endian value is below r; does the same work either way.
[[nodiscard]] CtOption<TernakScalar> ternak_scalar_from_bytes(std::span<const std::uint8_t, 32> b);
[[nodiscard]] inline CtOption<TernakScalar> ternak_scalar_from_raw(std::span<const std::uint8_t, 32> b) {
  return ternak_scalar_from_bytes(b);
}
// The 512-bit little-endian value modulo r.
TernakScalar ternak_scalar_from_wide(std::span<const std::uint8_t, 64> b);
// The 256-bit integer of the limbs, reduced modulo r (no check).
TernakScalar ternak_scalar_from_limbs(const std::array<std::uint64_t, 4>& v);
TernakScalar ternak_scalar_from_u64(std::uint64_t v);
std::array<std::uint64_t, 4> ternak_scalar_to_canonical(const TernakScalar& a);
std::array<std::uint8_t, 32> ternak_scalar_to_bytes(const TernakScalar& a);
Choice ternak_scalar_ct_eq(const TernakScalar& a, const TernakScalar& b);
// Uniform draws from the operating system's random source (a failing source panics).
TernakScalar ternak_scalar_random();
TernakBase ternak_base_random();

// Base field: canonical little-endian decoding (absent at or above q).
[[nodiscard]] std::optional<TernakBase> ternak_base_from_bytes(std::span<const std::uint8_t, 32> b);
std::array<std::uint8_t, 32> ternak_base_to_bytes(const TernakBase& a);

inline TernakScalar operator+(const TernakScalar& a, const TernakScalar& b) { return ternak_scalar_add(a, b); }
inline TernakScalar operator-(const TernakScalar& a, const TernakScalar& b) { return ternak_scalar_sub(a, b); }
inline TernakScalar operator*(const TernakScalar& a, const TernakScalar& b) { return ternak_scalar_mul(a, b); }
inline TernakScalar operator-(const TernakScalar& a) { return ternak_scalar_neg(a); }
inline bool operator==(const TernakScalar& a, const TernakScalar& b) { return ternak_scalar_ct_eq(a, b).to_bool_vartime(); }

}  // namespace ternak
