#include "bls12_381/g2.hpp"

#include "curve_impl.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace bls12_381 {

using namespace detail;
using P2 = Proj<Fp2>;
using J2 = Jac<Fp2>;

namespace {
P2 to_p(const ProjectiveG2& a) { return {a.x, a.y, a.z}; }
ProjectiveG2 from_p(const P2& a) { return {a.x, a.y, a.z}; }
}  // namespace

AffineG2 g2_identity() { return AffineG2{}; }
AffineG2 g2_generator() { return AffineG2{kG2x, kG2y, Choice::from_bit(0)}; }
Choice g2_is_identity(const AffineG2& a) { return a.infinity; }
Choice g2_is_identity(const ProjectiveG2& p) { return fp2_is_zero(p.z); }

ProjectiveG2 g2_from_affine(const AffineG2& a) {
  return {a.x, a.y, fp2_conditional_select(Fp2::one(), Fp2::zero(), a.infinity)};
}

AffineG2 g2_to_affine(const ProjectiveG2& p) {
  auto zi = fp2_invert(p.z);
  Fp2 z = fp2_conditional_select(Fp2::zero(), zi.value, zi.is_some);
  AffineG2 r{p.x * z, p.y * z, Choice::from_bit(0)};
  return g2_conditional_select(r, g2_identity(), fp2_is_zero(z));
}

void g2_batch_normalize(std::span<const ProjectiveG2> in, std::span<AffineG2> out) {
  BRELM_ASSERT(in.size() == out.size(), "batch normalization lists have equal length");
  Fp2 acc = Fp2::one();
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i].x = acc;
    acc = fp2_conditional_select(acc * in[i].z, acc, fp2_is_zero(in[i].z));
  }
  auto inv = fp2_invert(acc);
  BRELM_ASSERT(inv.has_value(), "product of nonzero z is invertible");
  acc = inv.value;
  for (std::size_t i = in.size(); i-- > 0;) {
    Choice id = fp2_is_zero(in[i].z);
    Fp2 tmp = out[i].x * acc;
    acc = fp2_conditional_select(acc * in[i].z, acc, id);
    AffineG2 r{in[i].x * tmp, in[i].y * tmp, Choice::from_bit(0)};
    out[i] = g2_conditional_select(r, g2_identity(), id);
  }
}

ProjectiveG2 g2_add(const ProjectiveG2& a, const ProjectiveG2& b) { return from_p(proj_add(to_p(a), to_p(b))); }
ProjectiveG2 g2_add_mixed(const ProjectiveG2& a, const AffineG2& b) {
  return from_p(proj_add_mixed(to_p(a), b.x, b.y, b.infinity));
}
ProjectiveG2 g2_double(const ProjectiveG2& a) { return from_p(proj_double(to_p(a))); }
ProjectiveG2 g2_triple(const ProjectiveG2& a) { return from_p(proj_triple(to_p(a))); }
ProjectiveG2 g2_neg(const ProjectiveG2& a) { return {a.x, fp2_neg(a.y), a.z}; }
AffineG2 g2_affine_neg(const AffineG2& a) {
  return {a.x, fp2_conditional_select(fp2_neg(a.y), Fp2::one(), a.infinity), a.infinity};
}
ProjectiveG2 g2_affine_mul(const AffineG2& a, const Scalar& s) { return g2_mul(g2_from_affine(a), s); }
ProjectiveG2 g2_mul_by_x(const ProjectiveG2& p) { return from_p(proj_mul_by_x(to_p(p))); }

namespace {
const Fp2 kB2{kFpB, kFpB};
}  // namespace

Choice g2_is_on_curve(const AffineG2& a) {
  return fp2_ct_eq(fp2_square(a.y) - fp2_square(a.x) * a.x, kB2) | a.infinity;
}

namespace {
// PSI_X = c u is purely imaginary, so conj(a0 + a1 u) PSI_X = a1 c + a0 c u.
P2 psi(const P2& p) {
  const Fp381& c = PSI_X.c1;
  return {Fp2{p.x.c1 * c, p.x.c0 * c}, fp2_conjugate(p.y) * PSI_Y, fp2_conjugate(p.z)};
}
// psi^2 = (omega X, -Y, Z) with omega = PSI_X conj(PSI_X) = c^2 in Fp (PSI_Y conj(PSI_Y) = -1).
constexpr Fp381 kPsi2X{{0xcd03c9e48671f071ULL, 0x5dab22461fcda5d2ULL, 0x587042afd3851b95ULL, 0x8eb60ebe01bacb9eULL,
                        0x03f97d6e83d050d2ULL, 0x18f0206554638741ULL}};
P2 psi2(const P2& p) { return {fp2_mul_by_fp(p.x, kPsi2X), -p.y, p.z}; }
}  // namespace

ProjectiveG2 g2_psi(const ProjectiveG2& p) { return from_p(psi(to_p(p))); }

// With s = k0 + k1 |x| + k2 |x|^2 + k3 |x|^3 and psi = [x] = [-|x|] on G2:
// [s]P = [k0]P - [k1]psi(P) + [k2]psi^2(P) - [k3]psi^3(P). 60 doublings and 51 additions, each addend
// read from a 17-entry table by a full scan.
ProjectiveG2 g2_mul(const ProjectiveG2& p, const Scalar& s) {
  auto k = scalar_montgomery_reduce(s);
  Split4 sp = gls_split(k.data());
  constexpr int kDigits = 13;  // 65 bits: each part is below |x| < 2^64, plus the final carry
  SignedDigit d[4][kDigits];
  for (int j = 0; j < 4; ++j) booth_recode<1, kDigits>(&sp.k[j], d[j]);
  P2 t[4][kTableSize + 1];
  proj_multiples(to_p(p), t[0]);
  t[1][0] = t[2][0] = t[3][0] = t[0][0];
  for (int i = 1; i <= kTableSize; ++i) {
    t[1][i] = proj_neg(psi(t[0][i]));
    t[2][i] = psi2(t[0][i]);
    t[3][i] = psi2(t[1][i]);  // -psi^3 = psi^2(-psi)
  }
  P2 r = proj_mul_digits<Fp2, 4, kDigits>(t, d);
  platform::secure_wipe(k.data(), sizeof(k));
  platform::secure_wipe(&sp, sizeof(sp));
  platform::secure_wipe(d, sizeof(d));
  return from_p(r);
}

namespace {
// madd-2007-bl, P + (x2, y2). Its exceptions (P the identity, equal to the operand or its negative) give
// Z = 0, which doubling and this addition keep.
J2 jac_add_affine(const J2& p, const Fp2& x2, const Fp2& y2) {
  Fp2 z1z1 = fp2_square(p.z);
  Fp2 h = x2 * z1z1 - p.x;
  Fp2 r = fp2_double(y2 * (p.z * z1z1) - p.y);
  Fp2 hh = fp2_square(h);
  Fp2 i = fp2_double(fp2_double(hh));
  Fp2 j = h * i, v = p.x * i;
  Fp2 x3 = fp2_square(r) - j - fp2_double(v);
  J2 out;
  put(out.x, x3);
  put(out.y, sop2(r, v - x3, fp2_neg(fp2_double(p.y)), j));  // one reduction per coefficient
  put(out.z, fp2_square(p.z + h) - z1z1 - hh);
  return out;
}
}  // namespace

// psi(P) == [x]P, which holds on E'(Fp2) exactly for the points of G2. [|x|]P by left-to-right
// double-and-add over the public bits of |x| (63 doublings, 5 additions of P), then compared with
// -psi(P) in affine form: X == x' Z^2 and Y == -y' Z^3 with Z != 0. No special case is handled on the
// way: for P != O in G2 (order q > 2^64) no multiple [k]P, k <= |x|, is O or +-P, so the formulas are
// exact; a point that hits an exception is outside G2, its accumulator keeps Z = 0 from then on and it
// is refused, as it must be. Constant time.
Choice g2_is_torsion_free(const AffineG2& a) {
  AffineG2 p = g2_conditional_select(a, g2_generator(), a.infinity);
  J2 acc{p.x, p.y, Fp2::one()};
  constexpr std::uint64_t kAbsX = 0xd201000000010000ULL;
  for (int bit = 62; bit >= 0; --bit) {
    acc = jac_double(acc);
    if ((kAbsX >> bit) & 1) acc = jac_add_affine(acc, p.x, p.y);  // public bits
  }
  // psi on an affine point: (conj(x) PSI_X, conj(y) PSI_Y).
  Fp2 px{p.x.c1 * PSI_X.c1, p.x.c0 * PSI_X.c1};
  Fp2 py = fp2_conjugate(p.y) * PSI_Y;
  Fp2 zz = fp2_square(acc.z);
  Choice eq = fp2_ct_eq(px * zz, acc.x) & fp2_ct_eq(fp2_neg(py) * (zz * acc.z), acc.y) & !fp2_is_zero(acc.z);
  return eq | a.infinity;
}

Choice g2_ct_eq(const ProjectiveG2& a, const ProjectiveG2& b) { return proj_eq(to_p(a), to_p(b)); }
Choice g2_ct_eq(const AffineG2& a, const AffineG2& b) {
  return (a.infinity & b.infinity) |
         ((!a.infinity) & (!b.infinity) & fp2_ct_eq(a.x, b.x) & fp2_ct_eq(a.y, b.y));
}
ProjectiveG2 g2_conditional_select(const ProjectiveG2& a, const ProjectiveG2& b, Choice c) {
  return from_p(proj_select(to_p(a), to_p(b), c));
}
AffineG2 g2_conditional_select(const AffineG2& a, const AffineG2& b, Choice c) {
  return {fp2_conditional_select(a.x, b.x, c), fp2_conditional_select(a.y, b.y, c),
          sel_byte(a.infinity, b.infinity, c)};
}

// ---- encodings: an Fp2 value is written c1 first, then c0 ----
namespace {
void put_fp2(std::uint8_t* out, const Fp2& v) {
  FpBytes c1 = fp_to_bytes(v.c1), c0 = fp_to_bytes(v.c0);
  std::copy(c1.begin(), c1.end(), out);
  std::copy(c0.begin(), c0.end(), out + 48);
}
CtOption<Fp381> get_fp(const std::uint8_t* in, bool mask_flags) {
  FpBytes b;
  std::copy(in, in + 48, b.begin());
  if (mask_flags) b[0] &= 0x1f;  // fixed position, not data
  auto r = fp_from_bytes(b);
  return {fp_conditional_select(Fp381::zero(), r.value, r.is_some), r.is_some};
}
}  // namespace

G2Compressed g2_to_compressed(const AffineG2& a) {
  G2Compressed out;
  put_fp2(out.data(), fp2_conditional_select(a.x, Fp2::zero(), a.infinity));
  out[0] |= 0x80;
  out[0] |= static_cast<std::uint8_t>(a.infinity.unwrap_u8() << 6);
  out[0] |= static_cast<std::uint8_t>(((!a.infinity) & fp2_lexicographically_largest(a.y)).unwrap_u8() << 5);
  return out;
}

G2Uncompressed g2_to_uncompressed(const AffineG2& a) {
  G2Uncompressed out;
  put_fp2(out.data(), fp2_conditional_select(a.x, Fp2::zero(), a.infinity));
  put_fp2(out.data() + 96, fp2_conditional_select(a.y, Fp2::zero(), a.infinity));
  out[0] |= static_cast<std::uint8_t>(a.infinity.unwrap_u8() << 6);
  return out;
}

CtOption<AffineG2> g2_from_compressed_unchecked(std::span<const std::uint8_t, 96> b) {
  Choice compression = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 7) & 1));
  Choice infinity = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 6) & 1));
  Choice sort = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 5) & 1));
  auto x1 = get_fp(b.data(), true), x0 = get_fp(b.data() + 48, false);
  Fp2 x{x0.value, x1.value};
  Choice idok = infinity & compression & !sort & fp2_is_zero(x);
  auto yo = fp2_sqrt(fp2_square(x) * x + kB2);
  Fp2 y = fp2_conditional_select(Fp2::zero(), yo.value, yo.is_some);
  y = fp2_conditional_select(y, fp2_neg(y), fp2_lexicographically_largest(y) ^ sort);
  AffineG2 cand{x, y, infinity};
  Choice cok = yo.is_some & !infinity & compression;
  AffineG2 res = g2_conditional_select(cand, g2_identity(), idok);
  Choice ok = (idok | cok) & x0.is_some & x1.is_some;
  return {res, ok};
}


// The point with its subgroup check. Constant time.
CtOption<AffineG2> g2_from_compressed(std::span<const std::uint8_t, 96> b) {
  auto r = g2_from_compressed_unchecked(b);
  AffineG2 p = g2_conditional_select(g2_identity(), r.value, r.is_some);
  return {p, r.is_some & g2_is_torsion_free(p)};
}

CtOption<AffineG2> g2_from_uncompressed_unchecked(std::span<const std::uint8_t, 192> b) {
  Choice compression = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 7) & 1));
  Choice infinity = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 6) & 1));
  Choice sort = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 5) & 1));
  auto x1 = get_fp(b.data(), true), x0 = get_fp(b.data() + 48, false);
  auto y1 = get_fp(b.data() + 96, false), y0 = get_fp(b.data() + 144, false);
  Fp2 x{x0.value, x1.value}, y{y0.value, y1.value};
  AffineG2 p = g2_conditional_select(AffineG2{x, y, Choice::from_bit(0)}, g2_identity(), infinity);
  Choice ok = x0.is_some & x1.is_some & y0.is_some & y1.is_some &
              ((!infinity) | (fp2_is_zero(x) & fp2_is_zero(y))) & !compression & !sort;
  return {p, ok};
}

CtOption<AffineG2> g2_from_uncompressed(std::span<const std::uint8_t, 192> b) {
  auto r = g2_from_uncompressed_unchecked(b);
  AffineG2 p = g2_conditional_select(g2_identity(), r.value, r.is_some);
  return {p, r.is_some & g2_is_on_curve(p) & g2_is_torsion_free(p)};
}

}  // namespace bls12_381
