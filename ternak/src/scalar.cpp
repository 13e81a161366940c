/*
 * Arithmetic on integers modulo r, held as four 64-bit limbs in Montgomery form, where x is stored
 * as x * 2^256 mod r. Bytes and plain limbs enter that form through a multiplication by R2,
 * products leave mul_wide or square_wide for one reduction, and to_canonical goes back by reducing
 * the stored limbs alone. The base functions near the end pass elements of another field on to
 * bls12_381.
 */
#include "ternak/scalar.hpp"


#include <cerrno>
#include <cstring>
#include <string>

#include "bls12_381/detail/limbs.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/random.hpp"

namespace ternak {

namespace bd = bls12_381::detail;

namespace {
TernakScalar reduce8(std::uint64_t t[8]) {
  TernakScalar r;
  bd::mont_reduce<4>(r.l, t, detail::kR, detail::kRInv);
  return r;
}
// One reduction is enough only while a * b < r * 2^256: one factor must be below r, the other may
// be any 256-bit value.
TernakScalar mont_mul_raw(const std::uint64_t a[4], const std::uint64_t b[4]) {
  std::uint64_t t[8];
  bd::mul_wide<4>(t, a, b);
  return reduce8(t);
}
std::array<std::uint64_t, 4> load_limbs(const std::uint8_t* b) {
  std::array<std::uint64_t, 4> v{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t x = 0;
    // Going from byte 7 down to byte 0 reads the limb as little-endian: bytes 01 02 00 ... give
    // 0x0201.
    for (int j = 7; j >= 0; --j) x = (x << 8) | b[8 * i + j];
    v[i] = x;
  }
  return v;
}
void fill_random(std::uint8_t* buf, std::size_t len) { platform::os_random_bytes({buf, len}); }
}  // namespace

TernakScalar ternak_scalar_montgomery_reduce(const std::array<std::uint64_t, 8>& t) {
  std::uint64_t w[8];
  std::memcpy(w, t.data(), sizeof w);
  return reduce8(w);
}
TernakScalar ternak_scalar_mul(const TernakScalar& a, const TernakScalar& b) { return mont_mul_raw(a.l, b.l); }
TernakScalar ternak_scalar_square(const TernakScalar& a) {
  std::uint64_t t[8];
  bd::square_wide<4>(t, a.l);
  return reduce8(t);
}
TernakScalar ternak_scalar_add(const TernakScalar& a, const TernakScalar& b) {
  TernakScalar r;
  bd::add_mod<4>(r.l, a.l, b.l, detail::kR);
  return r;
}
TernakScalar ternak_scalar_sub(const TernakScalar& a, const TernakScalar& b) {
  TernakScalar r;
  bd::sub_modn<4>(r.l, a.l, b.l, detail::kR);
  return r;
}
TernakScalar ternak_scalar_neg(const TernakScalar& a) {
  TernakScalar r;
  bd::neg_mod<4>(r.l, a.l, detail::kR);
  return r;
}
TernakScalar ternak_scalar_double(const TernakScalar& a) { return ternak_scalar_add(a, a); }

CtOption<TernakScalar> ternak_scalar_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto v = load_limbs(b.data());
  // A value at or above r is still converted, so the flag alone tells a refused encoding: test it
  // before using the value.
  Choice ok = Choice::from_bit(static_cast<std::uint8_t>(bd::lt<4>(v.data(), detail::kR)));
  return {mont_mul_raw(v.data(), detail::kR2.l), ok};
}

TernakScalar ternak_scalar_from_wide(std::span<const std::uint8_t, 64> b) {
  auto lo = load_limbs(b.data());
  auto hi = load_limbs(b.data() + 32);
  // d0*R2 and d1*R3 reduce to (d0 + d1 2^256) R; both products are below r*2^256 since r2, r3 < r.
  return ternak_scalar_add(mont_mul_raw(lo.data(), detail::kR2.l), mont_mul_raw(hi.data(), detail::kR3.l));
}

TernakScalar ternak_scalar_from_limbs(const std::array<std::uint64_t, 4>& v) {
  // v < 2^256 and R2 < r, so v*R2 < r*2^256 and one reduction gives v mod r in Montgomery form.
  return mont_mul_raw(v.data(), detail::kR2.l);
}
TernakScalar ternak_scalar_from_u64(std::uint64_t v) {
  std::uint64_t a[4] = {v, 0, 0, 0};
  return mont_mul_raw(a, detail::kR2.l);
}
// The working copies are wiped: the scalar may be a key (ask, nsk, ivk, esk).
std::array<std::uint64_t, 4> ternak_scalar_to_canonical(const TernakScalar& a) {
  // The limbs hold x * 2^256 mod r; with a zero upper half the reduction divides by 2^256 once and
  // leaves x.
  std::uint64_t t[8] = {a.l[0], a.l[1], a.l[2], a.l[3], 0, 0, 0, 0};
  TernakScalar r = reduce8(t);
  const std::array<std::uint64_t, 4> out = {r.l[0], r.l[1], r.l[2], r.l[3]};
  platform::secure_wipe(t, sizeof t);
  platform::secure_wipe(&r, sizeof r);
  return out;
}
std::array<std::uint8_t, 32> ternak_scalar_to_bytes(const TernakScalar& a) {
  std::array<std::uint64_t, 4> c = ternak_scalar_to_canonical(a);
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(c[i] >> (8 * j));
  platform::secure_wipe(c.data(), sizeof c);
  return out;
}
Choice ternak_scalar_ct_eq(const TernakScalar& a, const TernakScalar& b) {
  Choice c = bls12_381::ct_eq_u64(a.l[0], b.l[0]);
  // No early exit: all four limbs are compared, wherever the first difference lies.
  for (int i = 1; i < 4; ++i) c = c & bls12_381::ct_eq_u64(a.l[i], b.l[i]);
  return c;
}
TernakScalar ternak_scalar_random() {
  // Reducing 512 random bits modulo r, which is below 2^252, leaves a negligible bias; 256 bits
  // would visibly favour some values.
  std::array<std::uint8_t, 64> buf;
  fill_random(buf.data(), buf.size());
  TernakScalar s = ternak_scalar_from_wide(buf);
  platform::secure_wipe(buf.data(), buf.size());
  return s;
}
TernakBase ternak_base_random() { return bls12_381::scalar_random(); }

std::optional<TernakBase> ternak_base_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto r = bls12_381::scalar_from_canonical_bytes(b);
  // A refused encoding comes back without a value, not as a value with a cleared flag.
  if (!r.has_value()) return std::nullopt;
  return r.value;
}
std::array<std::uint8_t, 32> ternak_base_to_bytes(const TernakBase& a) { return bls12_381::scalar_to_bytes(a); }

}  // namespace ternak
