#include "bls12_381/fp.hpp"

#include <algorithm>
#include <utility>

#include "binary_gcd.hpp"
#include "exponents.hpp"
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
  Choice ok = Choice::from_bit(static_cast<std::uint8_t>(detail::lt<6>(raw.l, Fp381::MODULUS)));
  // Always convert, so timing does not reveal canonicity.
  return {fp_mul(raw, Fp381::R2), ok};
}

Fp381 fp_from_canonical(const std::array<std::uint64_t, 6>& v) {
  Fp381 raw{{v[0], v[1], v[2], v[3], v[4], v[5]}};
  return fp_mul(raw, Fp381::R2);
}

Choice fp_lexicographically_largest(const Fp381& a) {
  static constexpr u64 kHalfPlus1[6] = {0xdcff7fffffffd556ULL, 0x0f55ffff58a9ffffULL, 0xb39869507b587b12ULL,
                                        0xb23ba5c279c2895fULL, 0x258dd3db21a5d66bULL, 0x0d0088f51cbff34dULL};
  auto c = fp_to_canonical(a);
  u64 borrow = 0;
  for (int i = 0; i < 6; ++i) detail::sbb(c[i], kHalfPlus1[i], borrow);
  return Choice::from_bit(static_cast<std::uint8_t>(borrow ^ 1));
}

namespace {
// One step of a fixed addition chain over slots of powers of a (slot 0 holds a):
// slot dst = (slot src)^(2^squarings) * slot factor.
struct FpChainStep {
  std::uint8_t dst, src;
  std::uint16_t squarings;
  std::uint8_t factor;  // kNoFactor: the squarings alone
};
constexpr std::uint8_t kNoFactor = 0xff;

#include "sqrt_chains.inc"

// a^e along the chain of e: the same operations for every a. Every product is on the chain, where the
// right-to-left windows this replaced kept most off it, but a kernel is longer than the reorder window,
// so products off the chain did not overlap it anyway and fewer of them is what counts.
template <int Slots, std::size_t N>
Fp381 fp_pow_chain(const Fp381& a, const FpChainStep (&chain)[N]) {
  Fp381 v[Slots];
  v[0] = a;
  for (std::size_t i = 0; i < N; ++i) {
    const FpChainStep& s = chain[i];
    // The links stay below 2p (unreduced squares); the products and a last square reduce.
    if (s.factor != kNoFactor)
      v[s.dst] = fp_mul(fp_square_n_unreduced(v[s.src], s.squarings), v[s.factor]);
    else if (i + 1 < N)
      v[s.dst] = fp_square_n_unreduced(v[s.src], s.squarings);
    else
      v[s.dst] = fp_square(fp_square_n_unreduced(v[s.src], s.squarings - 1));
  }
  return v[chain[N - 1].dst];
}
}  // namespace

Fp381 fp_pow_p_plus1_over4(const Fp381& a) { return fp_pow_chain<kSqrtChainSlots>(a, kSqrtChain); }
Fp381 fp_pow_p_minus3_over4(const Fp381& a) { return fp_pow_chain<kInvSqrtChainSlots>(a, kInvSqrtChain); }

// ---- constant-time inversion ----
// kFpGcdBatches batches of 30 binary-GCD steps: 780 >= 2 * 381 - 1. Starting from c = R^2 gives
// R^2 / (x R) = x^-1 R, the Montgomery form of the inverse, with no correcting product.
namespace detail {
Fp381 fp_gcd_invert(const Fp381& a, bool adx) {
  Fp381 r;
  // The batch count brings every input to its end; the tests check the inputs that need it all.
  (void)gcd_invert_on<6, kFpGcdBatches>(adx, r.l, a.l, Fp381::R2.l, Fp381::MODULUS, Fp381::INV);
  return r;
}
}  // namespace detail

CtOption<Fp381> fp_invert(const Fp381& a) {
  return {detail::fp_gcd_invert(a, detail::kHaveMulxAdx), !fp_is_zero(a)};
}

CtOption<Fp381> fp_sqrt(const Fp381& a) {
  Fp381 r = fp_pow_p_plus1_over4(a);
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
    for (int i = 0; i < 6; ++i) x[i] = detail::adc(x[i], Fp381::MODULUS[i], c);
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
    for (int i = 0; i < 6; ++i) x[i] = Fp381::MODULUS[i];
    sub_in(x, d);
  }
}
}  // namespace

// Bit-at-a-time binary extended Euclid: the fallback of the word-step inversion below.
static Fp381 fp_invert_binary_vartime(const Fp381& a) {
  u64 u[6], v[6], x1[6] = {1, 0, 0, 0, 0, 0}, x2[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    u[i] = a.l[i];
    v[i] = Fp381::MODULUS[i];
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
  Fp381 X{{res[0], res[1], res[2], res[3], res[4], res[5]}};
  return fp_mul(X, Fp381::R3);
}

// ---- word-step binary GCD ----
// Each outer step runs 31 binary-GCD steps on 64-bit approximations of a and b (their top 33 and
// low 31 bits), collecting them in a 2 x 2 matrix of signed factors below 2^31, then applies the
// matrix to the full values once. 25 steps cover the 2 * 381 - 1 single steps that bring b to
// gcd = 1 while a reaches 0; u and v track a = u y, b = v y modulo p.
namespace {
using i64 = std::int64_t;
using i128 = __int128;
using u128 = unsigned __int128;

int bit_length(const u64 x[6]) {
  for (int i = 5; i >= 0; --i)
    if (x[i]) return 64 * i + 64 - __builtin_clzll(x[i]);
  return 0;
}
// The 64 bits of x from bit s up.
u64 bits_from(const u64 x[6], int s) {
  int i = s / 64, o = s % 64;
  u64 lo = i < 6 ? x[i] >> o : 0;
  u64 hi = (o != 0 && i + 1 < 6) ? x[i + 1] << (64 - o) : 0;
  return lo | hi;
}
// x f + y g as seven limbs in two's complement.
void linear_combination(u64 out[7], const u64 x[6], i64 f, const u64 y[6], i64 g) {
  i128 c = 0;
  for (int i = 0; i < 6; ++i) {
    i128 t = static_cast<i128>(x[i]) * f + static_cast<i128>(y[i]) * g + c;
    out[i] = static_cast<u64>(t);
    c = t >> 64;
  }
  out[6] = static_cast<u64>(static_cast<i64>(c));
}
// Seven limbs (known non-negative, low 31 bits zero) shifted right by 31 into six.
void shift31(u64 out[6], const u64 t[7]) {
  for (int i = 0; i < 6; ++i) out[i] = (t[i] >> 31) | (t[i + 1] << 33);
}
// a f + b g (exact, its low 31 bits vanish) / 2^31; a negative result is negated along with f, g.
void update_value(u64 out[6], const u64 a[6], const u64 b[6], i64& f, i64& g) {
  u64 t[7];
  linear_combination(t, a, f, b, g);
  if (static_cast<i64>(t[6]) < 0) {
    u64 c = 1;
    for (int i = 0; i < 7; ++i) t[i] = detail::adc(~t[i], 0, c);
    f = -f;
    g = -g;
  }
  shift31(out, t);
}
// (u f + v g) / 2^31 mod p: adding (k + 2^32) p, with k clearing the low 31 bits, keeps the sum
// non-negative and divisible; the quotient is below 5p.
void update_mod(u64 out[6], const u64 u[6], const u64 v[6], i64 f, i64 g) {
  u64 t[7];
  linear_combination(t, u, f, v, g);
  u64 m = ((t[0] * Fp381::INV) & 0x7fffffffULL) + (1ULL << 32);
  u128 c = 0;
  for (int i = 0; i < 6; ++i) {
    c += static_cast<u128>(m) * Fp381::MODULUS[i] + t[i];
    t[i] = static_cast<u64>(c);
    c >>= 64;
  }
  t[6] += static_cast<u64>(c);
  shift31(out, t);
  while (!detail::lt<6>(out, Fp381::MODULUS)) sub_in(out, Fp381::MODULUS);
}
}  // namespace

std::optional<Fp381> fp_invert_vartime(const Fp381& x) {
  if (fp_is_zero(x).to_bool_vartime()) return std::nullopt;
  if (!detail::lt<6>(x.l, Fp381::MODULUS)) return std::nullopt;
  u64 a[6], b[6], u[6] = {1, 0, 0, 0, 0, 0}, v[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    a[i] = x.l[i];
    b[i] = Fp381::MODULUS[i];
  }
  for (int step = 0; step < 25 && bit_length(a) != 0; ++step) {
    int n = std::max({bit_length(a), bit_length(b), 64});
    u64 abar = (bits_from(a, n - 33) << 31) | (a[0] & 0x7fffffffULL);
    u64 bbar = (bits_from(b, n - 33) << 31) | (b[0] & 0x7fffffffULL);
    i64 f0 = 1, g0 = 0, f1 = 0, g1 = 1;
    for (int i = 0; i < 31; ++i) {
      if (abar & 1) {
        if (abar < bbar) {
          std::swap(abar, bbar);
          std::swap(f0, f1);
          std::swap(g0, g1);
        }
        abar -= bbar;
        f0 -= f1;
        g0 -= g1;
      }
      abar >>= 1;
      f1 <<= 1;
      g1 <<= 1;
    }
    u64 na[6], nb[6], nu[6], nv[6];
    update_value(na, a, b, f0, g0);
    update_value(nb, a, b, f1, g1);
    update_mod(nu, u, v, f0, g0);
    update_mod(nv, u, v, f1, g1);
    for (int i = 0; i < 6; ++i) {
      a[i] = na[i];
      b[i] = nb[i];
      u[i] = nu[i];
      v[i] = nv[i];
    }
  }
  // Montgomery input x = y R: y^-1 R = v R^3 R^-1 (v inverts the integer x).
  Fp381 r = fp_mul(Fp381{{v[0], v[1], v[2], v[3], v[4], v[5]}}, Fp381::R3);
  // The approximations are not expected to fail; a wrong result would show here and is redone.
  if (bit_length(a) != 0 || !is_one(b) || !(fp_mul(r, x) == Fp381::one())) return fp_invert_binary_vartime(x);
  return r;
}

}  // namespace bls12_381
