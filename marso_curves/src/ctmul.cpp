#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"

#include <optional>
#include <utility>

#include "marso_curves/arithmetic/fields.hpp"
#include "marso_curves/glv.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace marso_curves {

namespace {

template <class C>
struct PsiConsts;
template <>
struct PsiConsts<SornaCurve> {
  static constexpr const Limbs& mu = detail::sorna_mu;
  static constexpr const Limbs& mu3 = detail::sorna_mu3;
};
template <>
struct PsiConsts<MoraviCurve> {
  static constexpr const Limbs& mu = detail::moravi_mu;
  static constexpr const Limbs& mu3 = detail::moravi_mu3;
};


// ---- signed 192-bit integers (two's complement, three limbs) ----
struct I192 {
  std::uint64_t w[3];
};
I192 i192_from_half(const GlvHalf& h) noexcept {
  const std::uint64_t neg = 0 - static_cast<std::uint64_t>(h.negative);
  const std::uint64_t lo = static_cast<std::uint64_t>(h.magnitude), hi = static_cast<std::uint64_t>(h.magnitude >> 64);
  unsigned char br = 0;
  I192 r;
  r.w[0] = detail::subb(lo ^ neg, neg, br);
  r.w[1] = detail::subb(hi ^ neg, neg, br);
  r.w[2] = detail::subb(neg, neg, br);
  return r;
}
I192 add(const I192& a, const I192& b) noexcept {
  unsigned char c = 0;
  I192 r;
  for (int i = 0; i < 3; ++i) r.w[i] = detail::addc(a.w[i], b.w[i], c);
  return r;
}
I192 sub(const I192& a, const I192& b) noexcept {
  unsigned char c = 0;
  I192 r;
  for (int i = 0; i < 3; ++i) r.w[i] = detail::subb(a.w[i], b.w[i], c);
  return r;
}
I192 from_i64(std::int64_t v) noexcept {
  const std::uint64_t s = static_cast<std::uint64_t>(v >> 63);
  return {{static_cast<std::uint64_t>(v), s, s}};
}
// a * b mod 2^192.
I192 mul_low(const I192& a, const I192& b) noexcept {
  std::uint64_t c0, c1;
  I192 r;
  r.w[0] = detail::mac(a.w[0], b.w[0], 0, 0, c0);
  std::uint64_t t1 = detail::mac(a.w[0], b.w[1], c0, 0, c1);
  std::uint64_t t2 = a.w[0] * b.w[2] + c1;
  t1 = detail::mac(a.w[1], b.w[0], t1, 0, c1);
  t2 += c1 + a.w[1] * b.w[1] + a.w[2] * b.w[0];
  r.w[1] = t1;
  r.w[2] = t2;
  return r;
}
constexpr I192 kInv3{{0xaaaaaaaaaaaaaaabULL, 0xaaaaaaaaaaaaaaaaULL, 0xaaaaaaaaaaaaaaaaULL}};
constexpr I192 kInv9{{0x8e38e38e38e38e39ULL, 0x38e38e38e38e38e3ULL, 0xe38e38e38e38e38eULL}};

// Non-negative residue mod 9, without division: 2^48 = 1 (mod 9) and 2^192 = 1 (mod 9), so the four 48-bit
// pieces sum to the value mod 9.
std::uint64_t mod9(const I192& a) noexcept {
  constexpr std::uint64_t kLow48 = (std::uint64_t{1} << 48) - 1;
  std::uint64_t sum = (a.w[0] & kLow48) + ((a.w[0] >> 48) | ((a.w[1] & 0xffffffffULL) << 16)) +
                      ((a.w[1] >> 32) | ((a.w[2] & 0xffffULL) << 32)) + (a.w[2] >> 16);
  sum += 8 & (0 - (a.w[2] >> 63));  // the value is N - 2^192 when negative
  // floor(sum / 9) for any 64-bit sum, by the product with ceil(2^67 / 9).
  const auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(sum) * 0xe38e38e38e38e38fULL) >> 67);
  return sum - 9 * q;
}

std::uint64_t eq_mask(std::uint64_t a, std::uint64_t b) noexcept { return Choice::from_zero_u64(a ^ b).mask(); }

struct TableEntry {
  std::uint8_t key;
  std::int8_t du, dv;
  std::uint8_t index, rotation, negative;
};
// Digit for each residue pair (u mod 9, v mod 9) with u not divisible by 3: (u - du) + (v - dv)*theta
// is divisible by theta^3, and du + dv*theta = (-1)^negative * lambda^rotation * m[index].
constexpr TableEntry kDigits[54] = {
    {0x10, -8, 3, 5, 2, 0}, {0x11, 1, -2, 3, 0, 0}, {0x12, 1, -1, 0, 1, 0}, {0x13, 1, 0, 0, 0, 0},
    {0x14, 1, -2, 3, 0, 0}, {0x15, 1, -1, 0, 1, 0}, {0x16, 1, 0, 0, 0, 0},  {0x17, 1, 1, 2, 0, 0},
    {0x18, 1, 2, 5, 0, 0},  {0x20, -7, 3, 4, 2, 0}, {0x21, 2, -2, 1, 1, 0}, {0x22, 2, -1, 0, 2, 1},
    {0x23, 2, 0, 1, 0, 0},  {0x24, 2, -2, 1, 1, 0}, {0x25, 2, -1, 0, 2, 1}, {0x26, 2, 0, 1, 0, 0},
    {0x27, 2, 1, 4, 0, 0},  {0x28, -7, 5, 5, 1, 1}, {0x40, -5, 3, 3, 1, 0}, {0x41, 4, -2, 1, 2, 1},
    {0x42, 4, -1, 3, 2, 0}, {0x43, 4, -3, 2, 1, 0}, {0x44, 4, -2, 1, 2, 1}, {0x45, -5, 2, 2, 2, 0},
    {0x46, -5, 3, 3, 1, 0}, {0x47, -5, 4, 4, 1, 1}, {0x48, -5, 2, 2, 2, 0}, {0x50, -4, 3, 2, 1, 1},
    {0x51, 5, -2, 2, 2, 1}, {0x52, 5, -4, 4, 1, 0}, {0x53, 5, -3, 3, 1, 1}, {0x54, -4, 1, 3, 2, 1},
    {0x55, -4, 2, 1, 2, 0}, {0x56, -4, 3, 2, 1, 1}, {0x57, -4, 1, 3, 2, 1}, {0x58, -4, 2, 1, 2, 0},
    {0x70, 7, -3, 4, 2, 1}, {0x71, 7, -5, 5, 1, 0}, {0x72, -2, -1, 4, 0, 1}, {0x73, -2, 0, 1, 0, 1},
    {0x74, -2, 1, 0, 2, 0}, {0x75, -2, 2, 1, 1, 1}, {0x76, -2, 0, 1, 0, 1}, {0x77, -2, 1, 0, 2, 0},
    {0x78, -2, 2, 1, 1, 1}, {0x80, 8, -3, 5, 2, 1}, {0x81, -1, -2, 5, 0, 1}, {0x82, -1, -1, 2, 0, 1},
    {0x83, -1, 0, 0, 0, 1}, {0x84, -1, 1, 0, 1, 1}, {0x85, -1, -1, 2, 0, 1}, {0x86, -1, 0, 0, 0, 1},
    {0x87, -1, 1, 0, 1, 1}, {0x88, -1, 2, 3, 0, 1},
};

// The entries' five fields packed in one word each (du, dv, index, rotation, negative: a byte each, low first),
// so that a scan of the table selects one word an entry.
constexpr std::uint64_t pack_digit(std::int8_t du, std::int8_t dv, std::uint8_t index, std::uint8_t rotation,
                                   std::uint8_t negative) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::uint8_t>(du)) |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(dv)) << 8 | static_cast<std::uint64_t>(index) << 16 |
         static_cast<std::uint64_t>(rotation) << 24 | static_cast<std::uint64_t>(negative) << 32;
}
struct PackedDigits {
  std::uint64_t key[54];
  std::uint64_t fields[54];
};
constexpr PackedDigits kPackedDigits = [] {
  PackedDigits p{};
  for (int i = 0; i < 54; ++i) {
    const TableEntry& e = kDigits[i];
    p.key[i] = e.key;
    p.fields[i] = pack_digit(e.du, e.dv, e.index, e.rotation, e.negative);
  }
  return p;
}();
// Taken where no entry has the key (never, for residues the recoding reaches): du = 1, the rest 0.
constexpr std::uint64_t kNoDigit = pack_digit(1, 0, 0, 0, 0);

template <class R>
R recode_from(const GlvScalar& g) noexcept {
  using F = RecodingFields<R>;
  R out{};
  const I192 k1 = i192_from_half(g.k1), k2 = i192_from_half(g.k2);
  I192 u = add(k1, k2);
  I192 v = sub(I192{{0, 0, 0}}, k2);
  {
    const std::uint64_t r = mod9(u);
    const std::uint64_t m = eq_mask(r, 0) | eq_mask(r, 3) | eq_mask(r, 6);
    u = add(u, I192{{1 & m, 0, 0}});
    out.*F::correction = static_cast<std::uint8_t>(m & 1);
  }
  for (int j = 0; j < 54; ++j) {
    // Every entry is read; the keys are distinct, so at most one mask is set. One barrier for the key, plain
    // arithmetic per entry (key ^ k < 2^8, so the shift is 1 only for k = key): the loop has no branch.
    const std::uint64_t key = ct_barrier_u64((mod9(u) << 4) | mod9(v));
    std::uint64_t fields = 0, any = 0;
    for (int i = 0; i < 54; ++i) {
      const std::uint64_t m = 0 - (((key ^ kPackedDigits.key[i]) - 1) >> 63);
      fields |= m & kPackedDigits.fields[i];
      any |= m;
    }
    fields |= kNoDigit & ~any;
    const std::uint64_t du = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(fields & 0xff)));
    const std::uint64_t dv =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>((fields >> 8) & 0xff)));
    const std::uint64_t idx = (fields >> 16) & 0xff, rot = (fields >> 24) & 0xff, neg = (fields >> 32) & 0xff;
    auto& d = out.digits[j];
    d.*F::index = static_cast<std::uint8_t>(idx);
    d.*F::rotation = static_cast<std::uint8_t>(rot);
    d.*F::negative = static_cast<std::uint8_t>(neg);
    d.*F::du = static_cast<std::int8_t>(du);
    d.*F::dv = static_cast<std::int8_t>(dv);
    const I192 x = sub(u, from_i64(static_cast<std::int64_t>(du)));
    const I192 y = sub(v, from_i64(static_cast<std::int64_t>(dv)));
    // (x + y*theta) / theta^3 = (x + 2y)/3 + (-(2x + 3y)/9) * theta.
    u = mul_low(add(x, add(y, y)), kInv3);
    const I192 t = add(add(x, x), add(y, add(y, y)));
    v = sub(I192{{0, 0, 0}}, mul_low(t, kInv9));
  }
  struct Unit {
    std::int64_t u, v;
    std::uint8_t rot, neg;
  };
  constexpr Unit kUnits[6] = {{1, 0, 0, 0}, {1, -1, 1, 0}, {-2, 1, 2, 0}, {-1, 0, 0, 1}, {-1, 1, 1, 1}, {2, -1, 2, 1}};
  std::uint64_t rot = 0, neg = 0;
  for (const auto& un : kUnits) {
    const I192 a = from_i64(un.u), b = from_i64(un.v);
    std::uint64_t m = ~0ULL;
    for (int i = 0; i < 3; ++i) m &= eq_mask(u.w[i], a.w[i]) & eq_mask(v.w[i], b.w[i]);
    rot ^= m & (rot ^ un.rot);
    neg ^= m & (neg ^ un.neg);
  }
  out.*F::lead_rotation = static_cast<std::uint8_t>(rot);
  out.*F::lead_negative = static_cast<std::uint8_t>(neg);
  platform::secure_wipe(&u, sizeof u);
  platform::secure_wipe(&v, sizeof v);
  return out;
}


}  // namespace

RecodedScalar sorna_scalar_recode(const Fp& k) noexcept {
  GlvScalar g = sorna_glv_decompose(k);
  const RecodedScalar r = recode_from<RecodedScalar>(g);
  platform::secure_wipe(&g, sizeof g);
  return r;
}
MoraviScalarDigits moravi_recode_scalar(const Fq& k) noexcept {
  GlvScalar g = moravi_glv_decompose(k);
  const MoraviScalarDigits r = recode_from<MoraviScalarDigits>(g);
  platform::secure_wipe(&g, sizeof g);
  return r;
}

// The group law below flattens the field operations into itself: as calls, the products, sums and
// differences spent a third of a multiplication on argument and result traffic.

namespace {
// The end both additions share, from t0 = X1 X2, t1 = Y1 Y2, b3z = 15 Z1 Z2, t3 = X1 Y2 + X2 Y1,
// t4 = Y1 Z2 + Y2 Z1 and xz = X1 Z2 + X2 Z1.
template <class C>
[[gnu::always_inline]] inline HomPoint<C> add_finish(const typename C::Base& t0, const typename C::Base& t1,
                                                     const typename C::Base& b3z, const typename C::Base& t3,
                                                     const typename C::Base& t4,
                                                     const typename C::Base& xz) noexcept {
  using F = typename C::Base;
  const F x0 = t0 + t0 + t0;
  F z3 = t1 + b3z;
  const F d = t1 - b3z;
  const F y = xz.mul_small(15);
  const F x3 = t3 * d - t4 * y;
  const F y3 = d * z3 + y * x0;
  z3 = z3 * t4 + x0 * t3;
  return {x3, y3, z3};
}
}  // namespace

// Renes-Costello-Batina complete addition for a = 0, 3b = 15.
template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_add(const HomPoint<C>& a, const HomPoint<C>& b) noexcept {
  using F = typename C::Base;
  const F t0 = a.x * b.x, t1 = a.y * b.y, t2 = a.z * b.z;
  const F t3 = (a.x + a.y) * (b.x + b.y) - (t0 + t1);
  const F t4 = (a.y + a.z) * (b.y + b.z) - (t1 + t2);
  const F xz = (a.x + a.z) * (b.x + b.z) - (t0 + t2);
  return add_finish<C>(t0, t1, t2.mul_small(15), t3, t4, xz);
}

// The same addition with b = (x, y, 1), which must not be the identity: Z1 * Z2 is Z1, a product fewer.
template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_add_mixed(const HomPoint<C>& a, const AffinePoint<C>& b) noexcept {
  using F = typename C::Base;
  const F t0 = a.x * b.x, t1 = a.y * b.y;
  const F t3 = (a.x + a.y) * (b.x + b.y) - (t0 + t1);
  return add_finish<C>(t0, t1, a.z.mul_small(15), t3, b.y * a.z + a.y, b.x * a.z + a.x);
}

template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_double(const HomPoint<C>& a) noexcept {
  using F = typename C::Base;
  F t0 = a.y.square();
  F z3 = t0.dbl().dbl().dbl();
  F t1 = a.y * a.z;
  F t2 = a.z.square().mul_small(15);
  F x3 = t2 * z3;
  F y3 = t0 + t2;
  z3 = t1 * z3;
  t1 = t2 + t2;
  t2 = t1 + t2;
  t0 = t0 - t2;
  y3 = t0 * y3;
  y3 = x3 + y3;
  t1 = a.x * a.y;
  x3 = t0 * t1;
  x3 = x3 + x3;
  return {x3, y3, z3};
}

template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_triple(const HomPoint<C>& a) noexcept {
  using F = typename C::Base;
  // The multiples of each square come from the small products by 5, 20, 40 (first isogeny) and 135, 540,
  // 1080 (second): 15 = 20 - 5, 45 = 40 + 5, 405 = 540 - 135, 1215 = 1080 + 135.
  F s = a.y.square(), w = a.z.square();
  const F w5 = w.mul_small(5), w20 = w.mul_small(20), w40 = w.mul_small(40);
  const F x1 = a.x * (s + (w20 - w5));
  const F y1 = a.y * (s - (w40 + w5));
  const F z1 = a.z * (s - w5);
  s = y1.square();
  w = z1.square();
  const F w135 = w.mul_small(135), w540 = w.mul_small(540), w1080 = w.mul_small(1080);
  const F x2 = x1 * (s - (w540 - w135));
  const F y2 = y1 * (s + (w1080 + w135));
  const F z2 = z1 * (s + w135);
  return {x2.mul_small(3), y2, z2.mul_small(27)};
}

template <class C>
[[gnu::flatten]] HomPoint<C> hpoint_psi(const HomPoint<C>& a) noexcept {
  using F = typename C::Base;
  const F s = a.y.square(), w = a.z.square();
  return {F::from_mont(PsiConsts<C>::mu) * (a.x * (s + w.mul_small(15))), a.y * (s - w.mul_small(45)),
          F::from_mont(PsiConsts<C>::mu3) * (a.z * (s - w.mul_small(5)))};
}

namespace {
// x times zeta^rotation (zeta^2 x = -x - zeta x), and y negated when negate is set.
template <class F>
[[gnu::always_inline]] inline std::pair<F, F> rotate_negate(const F& x, const F& zeta_x, const F& y,
                                                            std::uint8_t rotation, Choice negate) noexcept {
  F r = F::conditional_select(x, zeta_x, Choice::from_zero_u64(rotation ^ 1u));
  r = F::conditional_select(r, -x - zeta_x, Choice::from_zero_u64(rotation ^ 2u));
  return {r, F::conditional_select(y, -y, negate)};
}
}  // namespace

template <class C>
[[gnu::flatten]] HomPoint<C> mul_table_select(const std::array<MulTableEntry<C>, 6>& t, std::uint8_t index, std::uint8_t rotation,
                             Choice negate) noexcept {
  using F = typename C::Base;
  MulTableEntry<C> e{F::zero(), F::zero(), F::one(), F::zero()};
  for (std::uint8_t i = 0; i < 6; ++i) {
    const Choice c = Choice::from_zero_u64(static_cast<std::uint64_t>(i ^ index));
    e.x = F::conditional_select(e.x, t[i].x, c);
    e.zeta_x = F::conditional_select(e.zeta_x, t[i].zeta_x, c);
    e.y = F::conditional_select(e.y, t[i].y, c);
    e.z = F::conditional_select(e.z, t[i].z, c);
  }
  const auto [x, y] = rotate_negate(e.x, e.zeta_x, e.y, rotation, negate);
  return {x, y, e.z};
}

// The affine entry (-1)^negate * zeta^rotation * t[index], read by a full scan like the projective one; an
// index past the table gives (0, 0).
template <class C>
[[gnu::flatten]] AffinePoint<C> mul_table_select_affine(const std::array<AffineMulTableEntry<C>, 6>& t,
                                                        std::uint8_t index, std::uint8_t rotation,
                                                        Choice negate) noexcept {
  using F = typename C::Base;
  // Exactly one mask is set: or-ing the masked entries takes two operations a word where a select takes three.
  AffineMulTableEntry<C> e{F::zero(), F::zero(), F::zero()};
  for (std::uint8_t i = 0; i < 6; ++i) {
    const std::uint64_t m = Choice::from_zero_u64(static_cast<std::uint64_t>(i ^ index)).mask();
    for (int w = 0; w < 4; ++w) {
      e.x.l[w] |= t[i].x.l[w] & m;
      e.zeta_x.l[w] |= t[i].zeta_x.l[w] & m;
      e.y.l[w] |= t[i].y.l[w] & m;
    }
  }
  const auto [x, y] = rotate_negate(e.x, e.zeta_x, e.y, rotation, negate);
  return {x, y};
}

// The table reads and additions of one table form: projective entries take the complete addition, affine
// ones the mixed addition.
template <class C>
HomPoint<C> table_select(const std::array<MulTableEntry<C>, 6>& t, std::uint8_t index, std::uint8_t rotation,
                         Choice negate) noexcept {
  return mul_table_select<C>(t, index, rotation, negate);
}
template <class C>
AffinePoint<C> table_select(const std::array<AffineMulTableEntry<C>, 6>& t, std::uint8_t index,
                            std::uint8_t rotation, Choice negate) noexcept {
  return mul_table_select_affine<C>(t, index, rotation, negate);
}
template <class C>
HomPoint<C> add_entry(const HomPoint<C>& acc, const HomPoint<C>& e) noexcept {
  return hpoint_add<C>(acc, e);
}
template <class C>
HomPoint<C> add_entry(const HomPoint<C>& acc, const AffinePoint<C>& e) noexcept {
  return hpoint_add_mixed<C>(acc, e);
}
template <class C>
HomPoint<C> as_homogeneous(const HomPoint<C>& e) noexcept {
  return e;
}
template <class C>
HomPoint<C> as_homogeneous(const AffinePoint<C>& e) noexcept {
  return {e.x, e.y, C::Base::one()};
}

template <class C>
std::array<HomPoint<C>, 6> mul_table_build(const HomPoint<C>& a, const HomPoint<C>& b) noexcept {
  std::array<HomPoint<C>, 6> t;
  const HomPoint<C> da = hpoint_double<C>(a);
  t[0] = a;
  t[2] = hpoint_add<C>(a, b);
  const HomPoint<C> db = hpoint_double<C>(b);
  t[1] = da;
  t[3] = hpoint_add<C>(a, HomPoint<C>{db.x, -db.y, db.z});
  t[4] = hpoint_add<C>(da, b);
  t[5] = hpoint_add<C>(a, db);
  return t;
}

// The twelve points of the two rotation tables: [a, 2a, a + b, a - 2b, 2a + b, a + 2b] for b = psi(a), and
// their psi images.
template <class C>
std::array<std::array<HomPoint<C>, 6>, 2> mul_table_points(const HomPoint<C>& a) noexcept {
  std::array<std::array<HomPoint<C>, 6>, 2> sets;
  const HomPoint<C> b = hpoint_psi<C>(a);
  sets[0] = mul_table_build<C>(a, b);
  sets[1][0] = b;
  for (int i = 1; i < 6; ++i) sets[1][i] = hpoint_psi<C>(sets[0][i]);
  return sets;
}

template <class C>
MulTables<C> mul_tables_build(const HomPoint<C>& a) noexcept {
  using F = typename C::Base;
  MulTables<C> t;
  const auto sets = mul_table_points<C>(a);
  const F zeta = C::beta();
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 6; ++i) {
      const HomPoint<C>& p = sets[s][i];
      t.sets[s][i] = {p.x, zeta * p.x, p.y, p.z};
    }
  t.neg_a = {a.x, -a.y, a.z};
  return t;
}

// The affine form of the tables of each base. The bases are public, so one variable-time inversion of the
// product of all the z coordinates serves the whole batch (Montgomery's trick), and each rotated x is formed
// from the affine x (a product fewer per entry than rotating before the division).
template <class C>
std::vector<AffineMulTables<C>> mul_tables_affine(std::span<const JacobianPoint<C>> bases) {
  using F = typename C::Base;
  using Sets = std::array<std::array<HomPoint<C>, 6>, 2>;
  std::vector<Sets> proj;
  std::vector<HomPoint<C>> neg;
  proj.reserve(bases.size());
  neg.reserve(bases.size());
  for (const auto& p : bases) {
    if (p.is_identity_vartime()) ::platform::panic("a base of affine multiplication tables is not the identity");
    const HomPoint<C> a = jacobian_to_homogeneous(p);
    proj.push_back(mul_table_points<C>(a));
    neg.push_back({a.x, -a.y, a.z});
  }
  // No entry of a base other than the identity is the identity (the group has prime order), so every z is
  // invertible. prefix[i] is the product of the z before entry i.
  const std::size_t n = proj.size() * 12;
  std::vector<F> prefix(n);
  F acc = F::one();
  for (std::size_t e = 0; e < n; ++e) {
    const F& z = proj[e / 12][e % 12 / 6][e % 6].z;
    if (z.is_zero().to_bool_vartime())
      ::platform::panic("the entries of affine multiplication tables are not the identity");
    prefix[e] = acc;
    acc *= z;
  }
  std::vector<AffineMulTables<C>> out(proj.size());
  if (n == 0) return out;
  const std::optional<F> inv = acc.invert_vartime();
  if (!inv) ::platform::panic("the entries of affine multiplication tables are not the identity");
  acc = *inv;
  const F zeta = C::beta();
  for (std::size_t e = n; e-- > 0;) {
    const HomPoint<C>& p = proj[e / 12][e % 12 / 6][e % 6];
    const F zinv = prefix[e] * acc;
    acc *= p.z;
    const F x = p.x * zinv;
    out[e / 12].sets[e % 12 / 6][e % 6] = {x, zeta * x, p.y * zinv};
  }
  for (std::size_t k = 0; k < proj.size(); ++k) out[k].neg_a = neg[k];
  return out;
}

// Digit j has weight theta^(3j) = theta^(j & 1) * (-1)^t * lambda^t * 3^t with t = floor(3j / 2): the
// evaluation triples down to level t, takes set j & 1 and turns the rotation and sign by t. With B blocks of
// L = 54 / B digits (tables[b] those of theta^(3Lb) times the base), digit j = L*b + i is digit i of block b:
// the blocks share the L positions, so the triplings fall to 3L/2 and each position adds B entries. The top
// unit (weight theta^162) is position L of the last block.
template <class C, class Tables, std::size_t B>
HomPoint<C> mul_core_blocks(const std::array<const Tables*, B>& tables, const Recoding<C>& r) noexcept {
  using F = typename C::Base;
  using R = RecodingFields<Recoding<C>>;
  constexpr int L = 54 / static_cast<int>(B);
  static_assert(L * static_cast<int>(B) == 54 && L % 2 == 0, "the blocks split the digits evenly at an even length");
  HomPoint<C> acc = as_homogeneous<C>(
      table_select<C>(tables[B - 1]->sets[0], 0, r.*R::lead_rotation, !Choice::from_bit(r.*R::lead_negative)));
  int level = 3 * L / 2;
  for (int i = L - 1; i >= 0; --i) {
    const int t = 3 * i / 2;
    for (; level > t; --level) acc = hpoint_triple<C>(acc);
    for (int b = static_cast<int>(B) - 1; b >= 0; --b) {
      const auto& d = r.digits[L * b + i];
      std::uint8_t rot = static_cast<std::uint8_t>(d.*R::rotation + (i & 1));
      rot = static_cast<std::uint8_t>(ct_select_u64(rot, 0, Choice::from_zero_u64(rot ^ 3u)));
      const Choice neg = Choice::from_bit(static_cast<std::uint8_t>((d.*R::negative ^ t) & 1));
      acc = add_entry<C>(acc, table_select<C>(tables[b]->sets[i & 1], d.*R::index, rot, neg));
    }
  }
  const HomPoint<C> id{F::zero(), F::one(), F::zero()};
  const HomPoint<C>& neg_a = tables[0]->neg_a;
  const Choice corr = Choice::from_bit(r.*R::correction);
  const HomPoint<C> addend{F::conditional_select(id.x, neg_a.x, corr), F::conditional_select(id.y, neg_a.y, corr),
                           F::conditional_select(id.z, neg_a.z, corr)};
  return hpoint_add<C>(acc, addend);
}

template <class C, class Tables>
HomPoint<C> mul_core_tables(const Tables& tables, const Recoding<C>& r) noexcept {
  return mul_core_blocks<C, Tables, 1>({&tables}, r);
}

// The comb tables of each base: the bases theta^54 a = -3^27 a and theta^108 a = 3^54 a come from 27 and 54
// triplings of the public base, and all 36 entries of a base share the batch's one inversion.
template <class C>
std::vector<AffineCombTables<C>> comb_tables_affine(std::span<const JacobianPoint<C>> bases) {
  std::vector<JacobianPoint<C>> all;
  all.reserve(3 * bases.size());
  for (const auto& p : bases) {
    if (p.is_identity_vartime()) ::platform::panic("a base of affine multiplication tables is not the identity");
    HomPoint<C> h = jacobian_to_homogeneous(p);
    all.push_back(p);
    for (int b = 1; b < 3; ++b) {
      for (int i = 0; i < 27; ++i) h = hpoint_triple<C>(h);
      h.y = -h.y;
      all.push_back(homogeneous_to_jacobian(h));
    }
  }
  std::vector<AffineMulTables<C>> flat = mul_tables_affine<C>(all);
  std::vector<AffineCombTables<C>> out(bases.size());
  for (std::size_t k = 0; k < bases.size(); ++k)
    for (int b = 0; b < 3; ++b) out[k].blocks[b] = flat[3 * k + b];
  return out;
}

template <class C>
HomPoint<C> mul_core(const HomPoint<C>& a, const Recoding<C>& r) noexcept {
  return mul_core_tables<C>(mul_tables_build<C>(a), r);
}

// The recoded digits are derived from the secret scalar: wiped after use.
SornaHomPoint sorna_mul_core(const SornaHomPoint& a, const Fp& k) noexcept {
  RecodedScalar r = sorna_scalar_recode(k);
  const SornaHomPoint out = mul_core<SornaCurve>(a, r);
  platform::secure_wipe(&r, sizeof r);
  return out;
}
SornaPoint sorna_point_mul(const SornaPoint& p, const Fp& k) noexcept {
  return sorna_homogeneous_to_jacobian(sorna_mul_core(sorna_jacobian_to_homogeneous(p), k));
}
MoraviHomogeneous moravi_homogeneous_mul(const MoraviHomogeneous& p, const Fq& k) noexcept {
  MoraviScalarDigits r = moravi_recode_scalar(k);
  const MoraviHomogeneous out = mul_core<MoraviCurve>(p, r);
  platform::secure_wipe(&r, sizeof r);
  return out;
}
MoraviPoint moravi_point_mul(const MoraviPoint& p, const Fq& k) noexcept {
  return moravi_homogeneous_to_jacobian(moravi_homogeneous_mul(moravi_jacobian_to_homogeneous(p), k));
}

MoraviMulTables moravi_mul_tables(const MoraviPoint& p) noexcept {
  return mul_tables_build<MoraviCurve>(jacobian_to_homogeneous(p));
}
MoraviPoint moravi_point_mul_prepared(const MoraviMulTables& t, const MoraviScalarDigits& r) noexcept {
  return homogeneous_to_jacobian(mul_core_tables<MoraviCurve>(t, r));
}
MoraviCombTables moravi_comb_tables(const MoraviPoint& p) noexcept {
  MoraviCombTables t;
  MoraviHomogeneous h = jacobian_to_homogeneous(p);
  t.blocks[0] = mul_tables_build<MoraviCurve>(h);
  for (int b = 1; b < 3; ++b) {
    for (int i = 0; i < 27; ++i) h = hpoint_triple<MoraviCurve>(h);
    h.y = -h.y;
    t.blocks[b] = mul_tables_build<MoraviCurve>(h);
  }
  platform::secure_wipe(&h, sizeof h);
  return t;
}
MoraviPoint moravi_point_mul_prepared(const MoraviCombTables& t, const MoraviScalarDigits& r) noexcept {
  const std::array<const MoraviMulTables*, 3> blocks{&t.blocks[0], &t.blocks[1], &t.blocks[2]};
  return homogeneous_to_jacobian(mul_core_blocks<MoraviCurve, MoraviMulTables, 3>(blocks, r));
}
std::vector<MoraviAffineMulTables> moravi_mul_tables_affine(std::span<const MoraviPoint> bases) {
  return mul_tables_affine<MoraviCurve>(bases);
}
MoraviPoint moravi_point_mul_prepared(const MoraviAffineMulTables& t, const MoraviScalarDigits& r) noexcept {
  return homogeneous_to_jacobian(mul_core_tables<MoraviCurve>(t, r));
}
std::vector<MoraviAffineCombTables> moravi_comb_tables_affine(std::span<const MoraviPoint> bases) {
  return comb_tables_affine<MoraviCurve>(bases);
}
MoraviPoint moravi_point_mul_prepared(const MoraviAffineCombTables& t, const MoraviScalarDigits& r) noexcept {
  const std::array<const MoraviAffineMulTables*, 3> blocks{&t.blocks[0], &t.blocks[1], &t.blocks[2]};
  return homogeneous_to_jacobian(mul_core_blocks<MoraviCurve, MoraviAffineMulTables, 3>(blocks, r));
}

template SornaHomPoint hpoint_add<SornaCurve>(const SornaHomPoint&, const SornaHomPoint&) noexcept;
template MoraviHomogeneous hpoint_add<MoraviCurve>(const MoraviHomogeneous&, const MoraviHomogeneous&) noexcept;
template MoraviHomogeneous hpoint_add_mixed<MoraviCurve>(const MoraviHomogeneous&, const AffinePoint<MoraviCurve>&) noexcept;
template SornaHomPoint hpoint_double<SornaCurve>(const SornaHomPoint&) noexcept;
template MoraviHomogeneous hpoint_double<MoraviCurve>(const MoraviHomogeneous&) noexcept;
template SornaHomPoint hpoint_triple<SornaCurve>(const SornaHomPoint&) noexcept;
template MoraviHomogeneous hpoint_triple<MoraviCurve>(const MoraviHomogeneous&) noexcept;
template SornaHomPoint hpoint_psi<SornaCurve>(const SornaHomPoint&) noexcept;
template MoraviHomogeneous hpoint_psi<MoraviCurve>(const MoraviHomogeneous&) noexcept;
template SornaHomPoint mul_table_select<SornaCurve>(const std::array<MulTableEntry<SornaCurve>, 6>&, std::uint8_t,
                                                    std::uint8_t, Choice) noexcept;
template std::array<SornaHomPoint, 6> mul_table_build<SornaCurve>(const SornaHomPoint&, const SornaHomPoint&) noexcept;
template SornaHomPoint mul_core<SornaCurve>(const SornaHomPoint&, const RecodedScalar&) noexcept;
template MoraviHomogeneous mul_core<MoraviCurve>(const MoraviHomogeneous&, const MoraviScalarDigits&) noexcept;

}  // namespace marso_curves
