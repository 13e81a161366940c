#pragma once
// Safegcd inversion on signed 62-bit limbs, shared by the variable-time and constant-time forms.
#include <array>
#include <cstdint>
#include <optional>

#include "marso_curves/fields.hpp"

namespace marso_curves::modinv62 {

struct Signed62 {
  std::int64_t v[5];
};
struct TransitionMatrix {
  std::int64_t u, v, q, r;
};
struct ModInfo62 {
  Signed62 modulus;
  std::uint64_t modulus_inv62;  // m^-1 mod 2^62
  Signed62 r2;                  // R^2 mod m, the start value of e
};

inline constexpr std::uint64_t kM62 = ~0ULL >> 2;

Signed62 from_limbs(const Limbs& w) noexcept;
Limbs to_limbs(const Signed62& s) noexcept;

std::int64_t divsteps_62(std::int64_t eta, std::uint64_t f0, std::uint64_t g0,
                                 TransitionMatrix& t) noexcept;
void apply_transition_fg(int len, Signed62& f, Signed62& g, const TransitionMatrix& t) noexcept;
void apply_transition_de(Signed62& d, Signed62& e, const TransitionMatrix& t, const ModInfo62& mod) noexcept;
void normalize_signed62(Signed62& d, std::int64_t f_top, const ModInfo62& mod) noexcept;

// Variable-time inversion of the stored limbs; returns the stored limbs of the inverse.
std::optional<Limbs> safegcd_invert(const Limbs& a, const ModInfo62& mod) noexcept;

// The constant-time inversion's constants: the modulus, -m^-1 mod 2^64, the start value of e and m * 2^61.
struct ModInfo64 {
  Limbs modulus;
  std::uint64_t neg_inv;
  Limbs e0;  // 2^562 mod m
  std::array<std::uint64_t, 5> modulus_shl61;
};

// 59 half-delta divsteps; a = 2*delta (odd). Returns the new a; the matrix is scaled by 2^59.
std::int64_t hddivsteps_59(std::int64_t a, std::uint64_t f0, std::uint64_t g0, TransitionMatrix& t) noexcept;
// Constant-time inversion of the stored limbs (zero maps to zero); returns the stored limbs of the inverse.
Limbs ct_invert_limbs(const Limbs& a, const ModInfo64& mod) noexcept;

const ModInfo62& fp_modinfo() noexcept;
const ModInfo62& fq_modinfo() noexcept;
const ModInfo64& fp_modinfo64() noexcept;
const ModInfo64& fq_modinfo64() noexcept;

}  // namespace marso_curves::modinv62
