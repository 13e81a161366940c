#pragma once
// GLV decomposition along the endomorphism (k = k1 + k2*lambda, |k1|, |k2| < 2^127) and the two
// signed recodings of the halves: width-4 NAF (Straus) and Booth windows (bucket method).
// The decomposition is constant time; the recodings are variable time.
#include <array>
#include <cstdint>

#include "marso_curves/fields.hpp"

namespace marso_curves {

using u128 = unsigned __int128;

struct GlvHalf {
  u128 magnitude = 0;
  bool negative = false;
};
struct GlvScalar {
  GlvHalf k1, k2;
};
struct GlvWnaf {
  std::array<std::int8_t, 128> digits1{};
  std::array<std::int8_t, 128> digits2{};
  std::uint64_t length = 0;
};

// k*G / 2^384 rounded to nearest (halves up); G has five limbs.
u128 glv_scaled_quotient(const Limbs& k, const std::array<std::uint64_t, 5>& g) noexcept;
Limbs glv_mul_wide(u128 a, u128 b) noexcept;

GlvScalar sorna_glv_decompose(const Fp& k) noexcept;   // Sorna scalars, lambda_S
GlvScalar moravi_glv_decompose(const Fq& k) noexcept;  // Moravi scalars, lambda_M

// Writes the width-4 NAF digits of the half (sign applied); returns the digit length.
std::uint64_t glv_wnaf_recode(const GlvHalf& h, std::array<std::int8_t, 128>& digits);
GlvWnaf glv_wnaf_from(const GlvScalar& s);
inline GlvWnaf sorna_glv_wnaf(const Fp& k) { return glv_wnaf_from(sorna_glv_decompose(k)); }
inline GlvWnaf moravi_glv_wnaf(const Fq& k) { return glv_wnaf_from(moravi_glv_decompose(k)); }

std::uint64_t booth_window_count(std::uint64_t w);
std::int64_t booth_digit(const GlvHalf& h, std::uint64_t j, std::uint64_t w);

}  // namespace marso_curves
