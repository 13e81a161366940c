/*
 * Splits a scalar into two signed halves and recodes them as signed digits. The split rounds the
 * scalar against precomputed quotients, subtracts the matching lattice vectors modulo 2^256 and
 * reads each small remainder as sign and magnitude. A half then becomes either a full array of
 * sparse NAF digits or Booth digits computed one window at a time.
 */
#include "marso_curves/glv.hpp"

#include "platform/panic.hpp"

namespace marso_curves {

namespace {

struct Lattice {
  u128 a, b, c;
  std::array<std::uint64_t, 5> g1, g2;
};

constexpr u128 mk(std::uint64_t hi, std::uint64_t lo) { return (static_cast<u128>(hi) << 64) | lo; }

// Reduced basis (A, -B), (B, C) with A*C + B^2 = r; G1 ~ 2^384 C / r, G2 ~ 2^384 B / r.
constexpr Lattice kSornaLattice{mk(0x49e69d1640f04915, 0x7fcae1c700000000), mk(0x49e69d1640a89953, 0x8cb1279300000001),
                                mk(0x93cd3a2c8198e269, 0x0c7c095a00000001),
                                {0x841d8d62296e1563, 0xc35fbd4d0afe9926, 0x31f0256800000002, 0x4f34e8b2066389a4, 0x2},
                                {0x841414c24bf99a83, 0x61afdea685cc1578, 0x32c49e4c00000003, 0x279a745902a2654e, 0x1}};
constexpr Lattice kMoraviLattice{mk(0x49e69d1640f04915, 0x7fcae1c700000001), mk(0x49e69d1640a89953, 0x8cb1279300000000),
                                 mk(0x93cd3a2c8198e269, 0x0c7c095a00000001),
                                 {0x111f686111afc293, 0xc35fbd4d086862e0, 0x31f0256800000002, 0x4f34e8b2066389a4, 0x2},
                                 {0x4a95a2d972171db4, 0x61afdea68480fa55, 0x32c49e4bffffffff, 0x279a745902a2654e, 0x1}};

Limbs sub256(const Limbs& x, const Limbs& y) noexcept {
  unsigned char br = 0;
  Limbs r;
  for (int i = 0; i < 4; ++i) r[i] = detail::subb(x[i], y[i], br);
  return r;
}

// Needs a magnitude below 2^128, since only the low two limbs are kept and bit 255 gives the sign.
// For -3 the masked low limb is 2; subtracting all ones gives 3 and a borrow that leaves the high
// limb 0.
GlvHalf half_from(const Limbs& v) noexcept {
  const std::uint64_t neg = 0 - (v[3] >> 63);
  // Two's-complement absolute value by mask: (v ^ neg) - neg.
  unsigned char br = 0;
  const std::uint64_t lo = detail::subb(v[0] ^ neg, neg, br);
  const std::uint64_t hi = detail::subb(v[1] ^ neg, neg, br);
  return {mk(hi, lo), static_cast<bool>(neg & 1)};
}

GlvScalar decompose(const Limbs& k, const Lattice& L) noexcept {
  const u128 c1 = glv_scaled_quotient(k, L.g1);
  const u128 c2 = glv_scaled_quotient(k, L.g2);
  // This is (k, 0) - c1*(A, -B) - c2*(B, C), one coordinate a line. Wrapping modulo 2^256 does no
  // harm because the final differences are small.
  const Limbs k1 = sub256(sub256(k, glv_mul_wide(c1, L.a)), glv_mul_wide(c2, L.b));
  const Limbs k2 = sub256(glv_mul_wide(c1, L.b), glv_mul_wide(c2, L.c));
  return {half_from(k1), half_from(k2)};
}

}  // namespace

u128 glv_scaled_quotient(const Limbs& k, const std::array<std::uint64_t, 5>& g) noexcept {
  std::uint64_t p[9] = {};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 5; ++j) p[i + j] = detail::mac(k[i], g[j], p[i + j], carry, carry);
    p[i + 5] = carry;
  }
  // Limbs 6 and 7 are the product shifted down by 384 bits, and the top bit of limb 5 rounds to
  // nearest. Limb 8 is ignored, so the quotient must fit 128 bits.
  const u128 q = mk(p[7], p[6]);
  return q + (p[5] >> 63);
}

Limbs glv_mul_wide(u128 a, u128 b) noexcept {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  Limbs r{};
  std::uint64_t c;
  r[0] = detail::mac(a0, b0, 0, 0, c);
  r[1] = detail::mac(a0, b1, 0, c, r[2]);
  r[1] = detail::mac(a1, b0, r[1], 0, c);
  r[2] = detail::mac(a1, b1, r[2], c, r[3]);
  return r;
}

GlvScalar sorna_glv_decompose(const Fp& k) noexcept { return decompose(k.to_canonical(), kSornaLattice); }
GlvScalar moravi_glv_decompose(const Fq& k) noexcept { return decompose(k.to_canonical(), kMoraviLattice); }

// Digits are zero or odd within -7..7, and a nonzero one clears the low four bits, so three zeros
// follow it. 15 gives -1 at position 0 and 1 at position 4, length 5. The half's sign goes into
// the digits; zero has length 0.
std::uint64_t glv_wnaf_recode(const GlvHalf& h, std::array<std::int8_t, 128>& digits) {
  digits.fill(0);
  u128 m = h.magnitude;
  std::uint64_t i = 0;
  while (m != 0) {
    if (m & 1) {
      const int t = static_cast<int>(m & 15);
      const int d = t < 8 ? t : t - 16;
      if (i > 127)
        ::platform::panic("index out of bounds: the len is 128 but the index is " + std::to_string(i));
      digits[i] = static_cast<std::int8_t>(h.negative ? -d : d);
      if (d >= 0) m -= static_cast<u128>(d);
      else m += static_cast<u128>(-d);
    }
    m >>= 1;
    ++i;
  }
  return i;
}

GlvWnaf glv_wnaf_from(const GlvScalar& s) {
  GlvWnaf r;
  const std::uint64_t l1 = glv_wnaf_recode(s.k1, r.digits1);
  const std::uint64_t l2 = glv_wnaf_recode(s.k2, r.digits2);
  r.length = l1 > l2 ? l1 : l2;
  return r;
}

std::uint64_t booth_window_count(std::uint64_t w) {
  if (w == 0) ::platform::panic("attempt to divide by zero");
  // For magnitudes below 2^127 the windows reach past bit 126, so the top window's high bit is
  // clear and no carry is lost: w = 5 gives 26 windows.
  return w >= 128 ? 1 : 127 / w + 1;
}

// A window with its high bit set counts as itself minus 2^w, and the next window adds that bit
// back as its carry. With w = 5, 27 gives -5 in window 0 and 1 in window 1: 32 - 5. Magnitudes
// reach at most 2^(w-1).
std::int64_t booth_digit(const GlvHalf& h, std::uint64_t j, std::uint64_t w) {
  const u128 m = h.magnitude;
  const std::uint64_t s = w * j;
  const u128 mask = w >= 128 ? ~static_cast<u128>(0) : ((static_cast<u128>(1) << w) - 1);
  const u128 top = s >= 128 ? 0 : ((m >> s) & mask);
  const u128 carry = s == 0 ? 0 : ((m >> ((s - 1) % 128)) & 1);
  const u128 v = top + carry;
  u128 mag;
  bool flip = false;
  if (w >= 1 && w <= 128 && top >= (static_cast<u128>(1) << (w - 1))) {
    mag = (w == 128 ? static_cast<u128>(0) : (static_cast<u128>(1) << w)) - v;
    flip = mag != 0;
  } else {
    mag = v;
  }
  if (mag >= (static_cast<u128>(1) << 63)) ::platform::panic("Booth digit magnitude fits in isize");
  const std::int64_t d = static_cast<std::int64_t>(mag);
  return (h.negative != flip) ? -d : d;
}

}  // namespace marso_curves
