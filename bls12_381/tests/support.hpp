#pragma once
#include <random>

#include "bls12_381/pairing.hpp"

namespace testsupport {
using namespace bls12_381;

// The base field modulus p.
inline constexpr const char* kPHex =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";


inline Fp381 rand_fp(std::mt19937_64& rng) {
  std::array<std::uint64_t, 6> l;
  for (auto& x : l) x = rng();
  l[5] &= 0x0fffffffffffffffULL;  // < 2^380 < p
  return fp_from_canonical(l);
}
inline Fp2 rand_fp2(std::mt19937_64& rng) { return {rand_fp(rng), rand_fp(rng)}; }
inline Fp6 rand_fp6(std::mt19937_64& rng) { return {rand_fp2(rng), rand_fp2(rng), rand_fp2(rng)}; }
inline Fp12 rand_fp12(std::mt19937_64& rng) { return {rand_fp6(rng), rand_fp6(rng)}; }
inline Scalar rand_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> w;
  for (auto& b : w) b = static_cast<std::uint8_t>(rng());
  return scalar_from_bytes_wide(w);
}
inline Fp381 fp_max() {  // p - 1
  return -Fp381::one();
}
template <class T, class F>
T pow_bits(T base, const std::vector<bool>& bits_msb_first, F mul, T one) {
  T acc = one;
  for (bool b : bits_msb_first) {
    acc = mul(acc, acc);
    if (b) acc = mul(acc, base);
  }
  return acc;
}
inline bool g1_eq(const ProjectiveG1& a, const ProjectiveG1& b) { return g1_ct_eq(a, b).to_bool_vartime(); }
inline bool g2_eq(const ProjectiveG2& a, const ProjectiveG2& b) { return g2_ct_eq(a, b).to_bool_vartime(); }
}  // namespace testsupport
