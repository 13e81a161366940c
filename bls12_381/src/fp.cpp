#include "bls12_381/fp.hpp"

#include "platform/panic.hpp"

namespace bls12_381 {
namespace detail {

#ifndef BLS_NO_ADX_KERNELS
namespace {
bool detect_mulx_adx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
}
}  // namespace
const bool kHaveMulxAdx = detect_mulx_adx();
#endif

}  // namespace detail

using detail::u64;

FpBytes fp_to_bytes(const Fp381& a) {
  auto c = fp_to_canonical(a);
  FpBytes out;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 8; ++j) out[8 * (5 - i) + (7 - j)] = static_cast<std::uint8_t>(c[i] >> (8 * j));
  return out;
}

CtOption<Fp381> fp_from_bytes(std::span<const std::uint8_t, 48> b) {
  Fp381 raw;
  for (int i = 0; i < 6; ++i) {
    u64 v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | b[8 * (5 - i) + j];
    raw.l[i] = v;
  }
  Choice ok(static_cast<std::uint8_t>(detail::lt<6>(raw.l, detail::kP)));
  // Always convert, so timing does not reveal canonicity.
  static constexpr Fp381 kR2{{0xf4df1f341c341746ULL, 0x0a76e6a609d104f1ULL, 0x8de5476c4c95b6d5ULL,
                              0x67eb88a9939d83c0ULL, 0x9a793e85b519952dULL, 0x11988fe592cae3aaULL}};
  return {fp_mul(raw, kR2), ok};
}

Fp381 fp_from_canonical(const std::array<std::uint64_t, 6>& v) {
  static constexpr Fp381 kR2{{0xf4df1f341c341746ULL, 0x0a76e6a609d104f1ULL, 0x8de5476c4c95b6d5ULL,
                              0x67eb88a9939d83c0ULL, 0x9a793e85b519952dULL, 0x11988fe592cae3aaULL}};
  Fp381 raw{{v[0], v[1], v[2], v[3], v[4], v[5]}};
  return fp_mul(raw, kR2);
}

Choice fp_lexicographically_largest(const Fp381& a) {
  static constexpr u64 kHalfPlus1[6] = {0xdcff7fffffffd556ULL, 0x0f55ffff58a9ffffULL, 0xb39869507b587b12ULL,
                                        0xb23ba5c279c2895fULL, 0x258dd3db21a5d66bULL, 0x0d0088f51cbff34dULL};
  auto c = fp_to_canonical(a);
  u64 borrow = 0;
  for (int i = 0; i < 6; ++i) detail::sbb(c[i], kHalfPlus1[i], borrow);
  return Choice(static_cast<std::uint8_t>(borrow ^ 1));
}

Fp381 fp_pow_vartime(const Fp381& a, std::span<const std::uint64_t> e) {
  Fp381 table[16];
  table[0] = Fp381::one();
  for (int i = 1; i < 16; ++i) table[i] = fp_mul(table[i - 1], a);
  Fp381 acc = Fp381::one();
  bool started = false;
  for (int i = static_cast<int>(e.size()) * 64 - 1; i >= 3; i -= 4) {
    unsigned nib = static_cast<unsigned>((e[i / 64] >> (i % 64 - 3)) & 0xf);
    if (started)
      for (int k = 0; k < 4; ++k) acc = fp_square(acc);
    if (nib) {  // the exponent is public
      acc = started ? fp_mul(acc, table[nib]) : table[nib];
      started = true;
    }
  }
  return acc;
}

namespace {
constexpr u64 kPMinus2[6] = {0xb9feffffffffaaa9ULL, 0x1eabfffeb153ffffULL, 0x6730d2a0f6b0f624ULL,
                             0x64774b84f38512bfULL, 0x4b1ba7b6434bacd7ULL, 0x1a0111ea397fe69aULL};
constexpr u64 kPPlus1Over4[6] = {0xee7fbfffffffeaabULL, 0x07aaffffac54ffffULL, 0xd9cc34a83dac3d89ULL,
                                 0xd91dd2e13ce144afULL, 0x92c6e9ed90d2eb35ULL, 0x0680447a8e5ff9a6ULL};
}  // namespace

CtOption<Fp381> fp_invert(const Fp381& a) { return {fp_pow_vartime(a, kPMinus2), !fp_is_zero(a)}; }

CtOption<Fp381> fp_sqrt(const Fp381& a) {
  Fp381 r = fp_pow_vartime(a, kPPlus1Over4);
  return {r, fp_ct_eq(fp_square(r), a)};
}

// ---- variable time, public values only ----
namespace {
bool is_one(const u64 x[6]) { return x[0] == 1 && (x[1] | x[2] | x[3] | x[4] | x[5]) == 0; }
bool geq(const u64 a[6], const u64 b[6]) {
  for (int i = 5; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}
void sub_in(u64 a[6], const u64 b[6]) {
  u64 br = 0;
  for (int i = 0; i < 6; ++i) a[i] = detail::sbb(a[i], b[i], br);
}
void half_mod(u64 x[6]) {
  u64 hi = 0;
  if (x[0] & 1) {
    u64 c = 0;
    for (int i = 0; i < 6; ++i) x[i] = detail::adc(x[i], detail::kP[i], c);
    hi = c;
  }
  for (int i = 0; i < 5; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
  x[5] = (x[5] >> 1) | (hi << 63);
}
void sub_mod_vartime(u64 x[6], const u64 y[6]) {
  if (geq(x, y)) {
    sub_in(x, y);
  } else {
    u64 d[6];
    for (int i = 0; i < 6; ++i) d[i] = y[i];
    sub_in(d, x);
    for (int i = 0; i < 6; ++i) x[i] = detail::kP[i];
    sub_in(x, d);
  }
}
}  // namespace

std::optional<Fp381> fp_invert_vartime(const Fp381& a) {
  if (fp_is_zero(a).as_bool()) return std::nullopt;
  if (!detail::lt<6>(a.l, detail::kP)) return std::nullopt;
  u64 u[6], v[6], x1[6] = {1, 0, 0, 0, 0, 0}, x2[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    u[i] = a.l[i];
    v[i] = detail::kP[i];
  }
  const u64* res = x1;
  if (!is_one(u)) {
    while (!is_one(v)) {
      while (!(u[0] & 1)) {
        for (int i = 0; i < 5; ++i) u[i] = (u[i] >> 1) | (u[i + 1] << 63);
        u[5] >>= 1;
        half_mod(x1);
      }
      while (!(v[0] & 1)) {
        for (int i = 0; i < 5; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
        v[5] >>= 1;
        half_mod(x2);
      }
      if (geq(u, v)) {
        sub_in(u, v);
        sub_mod_vartime(x1, x2);
      } else {
        sub_in(v, u);
        sub_mod_vartime(x2, x1);
      }
      if (is_one(u)) break;
    }
    res = is_one(u) ? x1 : x2;
  }
  static constexpr Fp381 kR3{{0xed48ac6bd94ca1e0ULL, 0x315f831e03a7adf8ULL, 0x9a53352a615e29ddULL,
                              0x34c04e5e921e1761ULL, 0x2512d43565724728ULL, 0x0aa6346091755d4dULL}};
  Fp381 X{{res[0], res[1], res[2], res[3], res[4], res[5]}};
  return fp_mul(X, kR3);
}

}  // namespace bls12_381
