/*
 * Implements the G1 group layer: it converts between affine points, which carry an infinity flag,
 * and projective points, where Z = 0 means the identity, and hands the arithmetic to the generic
 * formulas on P1. Scalar multiplication, comparison and decoding compute every candidate and pick
 * one with masks, so a failure travels as a Choice beside the value; g1_multi_scalar_mul is the
 * exception and branches on its scalars. The decoders come in two layers: the unchecked ones parse
 * flags and coordinates, and the others add the subgroup test and, where both coordinates were
 * given, the curve equation.
 */
#include "bls12_381/g1.hpp"

#include "curve_impl.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace bls12_381 {

using namespace detail;
using P1 = Proj<Fp381>;

namespace {
P1 to_p(const ProjectiveG1& a) { return {a.x, a.y, a.z}; }
ProjectiveG1 from_p(const P1& a) { return {a.x, a.y, a.z}; }
}  // namespace

AffineG1 g1_identity() { return AffineG1{}; }
AffineG1 g1_generator() { return AffineG1{kG1x, kG1y, Choice::from_bit(0)}; }
Choice g1_is_identity(const AffineG1& a) { return a.infinity; }
Choice g1_is_identity(const ProjectiveG1& p) { return fp_is_zero(p.z); }

ProjectiveG1 g1_from_affine(const AffineG1& a) {
  return {a.x, a.y, fp_conditional_select(Fp381::one(), Fp381::zero(), a.infinity)};
}

// The coordinates are homogeneous: x = X / Z and y = Y / Z. Z = 0 has no inverse, so z falls back
// to zero and that zero selects the identity.
AffineG1 g1_to_affine(const ProjectiveG1& p) {
  auto zi = fp_invert(p.z);
  Fp381 z = fp_conditional_select(Fp381::zero(), zi.value, zi.is_some);
  AffineG1 r{p.x * z, p.y * z, Choice::from_bit(0)};
  return g1_conditional_select(r, g1_identity(), fp_is_zero(z));
}

// One inversion serves the whole list. The forward pass parks in out[i].x the product of the
// nonzero z before i; the backward pass multiplies it by the inverse of the product through i,
// leaving 1 / z_i. With z = 2, 0, 3 the parked values are 1, 2, 2 and the inverse is 1/6: entry 2
// gets 2/6 = 1/3, entry 0 gets 1/2.
void g1_batch_normalize(std::span<const ProjectiveG1> in, std::span<AffineG1> out) {
  BRELM_ASSERT(in.size() == out.size(), "batch normalization lists have equal length");
  Fp381 acc = Fp381::one();
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i].x = acc;
    // An identity must not enter the product, as a single zero would make it uninvertible for all
    // the points.
    acc = fp_conditional_select(acc * in[i].z, acc, fp_is_zero(in[i].z));
  }
  auto inv = fp_invert(acc);
  BRELM_ASSERT(inv.has_value(), "product of nonzero z is invertible");
  acc = inv.value;
  for (std::size_t i = in.size(); i-- > 0;) {
    Choice id = fp_is_zero(in[i].z);
    Fp381 tmp = out[i].x * acc;
    // Drops z_i from the running inverse, skipping the same entries as the forward pass; tmp has
    // to be read before this.
    acc = fp_conditional_select(acc * in[i].z, acc, id);
    AffineG1 r{in[i].x * tmp, in[i].y * tmp, Choice::from_bit(0)};
    out[i] = g1_conditional_select(r, g1_identity(), id);
  }
}

ProjectiveG1 g1_add(const ProjectiveG1& a, const ProjectiveG1& b) { return from_p(proj_add(to_p(a), to_p(b))); }
ProjectiveG1 g1_add_mixed(const ProjectiveG1& a, const AffineG1& b) {
  return from_p(proj_add_mixed(to_p(a), b.x, b.y, b.infinity));
}
ProjectiveG1 g1_double(const ProjectiveG1& a) { return from_p(proj_double(to_p(a))); }
ProjectiveG1 g1_triple(const ProjectiveG1& a) { return from_p(proj_triple(to_p(a))); }
ProjectiveG1 g1_neg(const ProjectiveG1& a) { return {a.x, fp_neg(a.y), a.z}; }
AffineG1 g1_affine_neg(const AffineG1& a) {
  // A negated identity gets y = 1 whatever a.y held.
  return {a.x, fp_conditional_select(fp_neg(a.y), Fp381::one(), a.infinity), a.infinity};
}
// [s]P = [a]P - [b]phi(P) with s = a + b x^2 (phi = [-x^2] on G1): 125 doublings and 51 additions,
// each addend read from a 17-entry table by a full scan.
ProjectiveG1 g1_mul(const ProjectiveG1& p, const Scalar& s) {
  // The recoding needs the plain integer, not its Montgomery form.
  auto k = scalar_montgomery_reduce(s);
  Split2 sp = glv_split(k.data());
  constexpr int kDigits = 26;  // 130 bits: a, b < 2^128 plus the final carry
  SignedDigit d[2][kDigits];
  booth_recode<2, kDigits>(sp.a, d[0]);
  booth_recode<2, kDigits>(sp.b, d[1]);
  P1 t[2][kTableSize + 1];
  proj_multiples(to_p(p), t[0]);
  t[1][0] = t[0][0];
  // phi multiplies X by BETA. Negating Y here puts the minus sign of [b]phi(P) into the table, so
  // the digits of b keep their own signs.
  for (int i = 1; i <= kTableSize; ++i) t[1][i] = P1{BETA * t[0][i].x, -t[0][i].y, t[0][i].z};
  P1 r = proj_mul_digits<Fp381, 2, kDigits>(t, d);
  // The reduced scalar, its halves and their digits all reveal s, so each is wiped before
  // returning.
  platform::secure_wipe(k.data(), sizeof(k));
  platform::secure_wipe(&sp, sizeof(sp));
  platform::secure_wipe(d, sizeof(d));
  return from_p(r);
}
ProjectiveG1 g1_affine_mul(const AffineG1& a, const Scalar& s) { return g1_mul(g1_from_affine(a), s); }
ProjectiveG1 g1_mul_by_x(const ProjectiveG1& p) { return from_p(proj_mul_by_x(to_p(p))); }

Choice g1_is_on_curve(const AffineG1& a) {
  return fp_ct_eq(fp_square(a.y) - fp_square(a.x) * a.x, kFpB) | a.infinity;
}

// Tests phi(P) = -[x^2]P with two multiplications by x, whose sign cancels in the square. The
// point must already satisfy the curve equation.
Choice g1_is_torsion_free(const AffineG1& a) {
  ProjectiveG1 p = g1_from_affine(a);
  ProjectiveG1 m = g1_neg(g1_mul_by_x(g1_mul_by_x(p)));
  AffineG1 phi{BETA * a.x, a.y, a.infinity};
  return g1_ct_eq(m, g1_from_affine(phi));
}

Choice g1_ct_eq(const ProjectiveG1& a, const ProjectiveG1& b) { return proj_eq(to_p(a), to_p(b)); }
// Two identities are equal whatever their coordinates hold; an identity never equals a finite
// point.
Choice g1_ct_eq(const AffineG1& a, const AffineG1& b) {
  return (a.infinity & b.infinity) |
         ((!a.infinity) & (!b.infinity) & fp_ct_eq(a.x, b.x) & fp_ct_eq(a.y, b.y));
}
ProjectiveG1 g1_conditional_select(const ProjectiveG1& a, const ProjectiveG1& b, Choice c) {
  return from_p(proj_select(to_p(a), to_p(b), c));
}
AffineG1 g1_conditional_select(const AffineG1& a, const AffineG1& b, Choice c) {
  return {fp_conditional_select(a.x, b.x, c), fp_conditional_select(a.y, b.y, c), sel_byte(a.infinity, b.infinity, c)};
}

// Width-4 signed digits (odd multiples 1, 3, 5, 7), one shared doubling chain. Variable time: the
// verifier's inputs are public.
ProjectiveG1 g1_multi_scalar_mul(std::span<const ProjectiveG1> points, std::span<const Scalar> scalars) {
  // Surplus entries of the longer list are ignored.
  std::size_t n = std::min(points.size(), scalars.size());
  if (n == 0) return ProjectiveG1{};
  std::vector<std::array<P1, 4>> tables(n);
  // Recoding can carry one position past a 256-bit value, hence 257 digits and the fifth limb of
  // w.
  std::vector<std::array<std::int8_t, 257>> digits(n);
  for (std::size_t i = 0; i < n; ++i) {
    P1 p = to_p(points[i]);
    P1 p2 = proj_double(p);
    tables[i][0] = p;
    // Entry k holds (2k + 1)P.
    for (int k = 1; k < 4; ++k) tables[i][k] = proj_add(tables[i][k - 1], p2);
    auto c = scalar_montgomery_reduce(scalars[i]);
    std::uint64_t w[5] = {c[0], c[1], c[2], c[3], 0};
    auto& d = digits[i];
    d.fill(0);
    int pos = 0;
    while ((w[0] | w[1] | w[2] | w[3] | w[4]) != 0) {
      if (w[0] & 1) {
        int v = static_cast<int>(w[0] & 15);
        // Maps an odd residue mod 16 to -7..7. Once v is subtracted, w is divisible by 16, so at
        // least three zero digits follow. For w = 27 the residue 11 becomes -5, w becomes 32, and
        // the next digit is 1 at position 5: 32 - 5 = 27.
        if (v >= 8) v -= 16;
        d[pos] = static_cast<std::int8_t>(v);
        // w -= v
        std::uint64_t borrow = 0;
        if (v > 0) {
          w[0] = detail::sbb(w[0], static_cast<std::uint64_t>(v), borrow);
          for (int k = 1; k < 5; ++k) w[k] = detail::sbb(w[k], 0, borrow);
        } else {
          std::uint64_t carry = 0;
          w[0] = detail::adc(w[0], static_cast<std::uint64_t>(-v), carry);
          for (int k = 1; k < 5; ++k) w[k] = detail::adc(w[k], 0, carry);
        }
      }
      for (int k = 0; k < 4; ++k) w[k] = (w[k] >> 1) | (w[k + 1] << 63);
      w[4] >>= 1;
      ++pos;
    }
  }
  // The accumulator starts as the identity (0 : 1 : 0), so proj_double and proj_add must accept
  // it.
  P1 acc{Fp381::zero(), Fp381::one(), Fp381::zero()};
  for (int bit = 256; bit >= 0; --bit) {
    acc = proj_double(acc);
    for (std::size_t i = 0; i < n; ++i) {
      int v = digits[i][bit];
      // Digit 5 reads entry 2, which is 5P; digit -7 negates entry 3. A zero digit costs no
      // addition.
      if (v > 0) acc = proj_add(acc, tables[i][(v - 1) / 2]);
      if (v < 0) acc = proj_add(acc, proj_neg(tables[i][(-v - 1) / 2]));
    }
  }
  return from_p(acc);
}

// ---- encodings ----
G1Compressed g1_to_compressed(const AffineG1& a) {
  // p has 381 bits, so the top three bits of the 48 bytes are free for flags: compressed,
  // infinity, and y being the larger root. The identity is written as 0xc0 followed by zeros.
  G1Compressed out = fp_to_bytes(fp_conditional_select(a.x, Fp381::zero(), a.infinity));
  out[0] |= 0x80;
  out[0] |= static_cast<std::uint8_t>(a.infinity.unwrap_u8() << 6);
  out[0] |= static_cast<std::uint8_t>(((!a.infinity) & fp_lexicographically_largest(a.y)).unwrap_u8() << 5);
  return out;
}

G1Uncompressed g1_to_uncompressed(const AffineG1& a) {
  G1Uncompressed out;
  FpBytes x = fp_to_bytes(fp_conditional_select(a.x, Fp381::zero(), a.infinity));
  FpBytes y = fp_to_bytes(fp_conditional_select(a.y, Fp381::zero(), a.infinity));
  std::copy(x.begin(), x.end(), out.begin());
  std::copy(y.begin(), y.end(), out.begin() + 48);
  out[0] |= static_cast<std::uint8_t>(a.infinity.unwrap_u8() << 6);
  return out;
}

// The result lies on the curve, since y is solved from x, but its subgroup is not tested.
CtOption<AffineG1> g1_from_compressed_unchecked(std::span<const std::uint8_t, 48> b) {
  Choice compression = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 7) & 1));
  Choice infinity = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 6) & 1));
  Choice sort = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 5) & 1));
  FpBytes xb;
  std::copy(b.begin(), b.end(), xb.begin());
  xb[0] &= 0x1f;
  auto xo = fp_from_bytes(xb);
  // An x out of range is replaced by zero and decoding goes on with the same work; xo.is_some
  // refuses it at the end.
  Fp381 x = fp_conditional_select(Fp381::zero(), xo.value, xo.is_some);
  // The identity has a single accepted encoding: infinity set with a nonzero x or the sort bit
  // fails here, and cok excludes it too.
  Choice idok = infinity & compression & !sort & fp_is_zero(x);
  auto yo = fp_sqrt(fp_square(x) * x + kFpB);
  Fp381 y = fp_conditional_select(Fp381::zero(), yo.value, yo.is_some);
  // Negates when the root found and the sort bit disagree: a smaller root with the bit set gives 0
  // ^ 1 = 1.
  y = fp_conditional_select(y, fp_neg(y), fp_lexicographically_largest(y) ^ sort);
  AffineG1 cand{x, y, infinity};
  Choice cok = yo.is_some & !infinity & compression;
  AffineG1 res = g1_conditional_select(cand, g1_identity(), idok);
  Choice ok = (idok | cok) & xo.is_some;
  return {res, ok};
}

CtOption<AffineG1> g1_from_compressed(std::span<const std::uint8_t, 48> b) {
  auto r = g1_from_compressed_unchecked(b);
  // A failed decode continues as the identity, so the subgroup test still runs and the flag alone
  // carries the failure.
  AffineG1 p = g1_conditional_select(g1_identity(), r.value, r.is_some);
  return {p, r.is_some & g1_is_torsion_free(p)};
}

CtOption<AffineG1> g1_from_uncompressed_unchecked(std::span<const std::uint8_t, 96> b) {
  Choice compression = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 7) & 1));
  Choice infinity = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 6) & 1));
  Choice sort = Choice::from_bit(static_cast<std::uint8_t>((b[0] >> 5) & 1));
  FpBytes xb, yb;
  std::copy(b.begin(), b.begin() + 48, xb.begin());
  std::copy(b.begin() + 48, b.end(), yb.begin());
  // Only x carries flags. Stray top bits in y stay in place and push it above p, so the range
  // check refuses them.
  xb[0] &= 0x1f;
  auto xo = fp_from_bytes(xb), yo = fp_from_bytes(yb);
  Fp381 x = fp_conditional_select(Fp381::zero(), xo.value, xo.is_some);
  Fp381 y = fp_conditional_select(Fp381::zero(), yo.value, yo.is_some);
  AffineG1 p = g1_conditional_select(AffineG1{x, y, Choice::from_bit(0)}, g1_identity(), infinity);
  // Neither the curve equation nor the subgroup is tested here. Infinity demands that both
  // coordinates be zero.
  Choice ok = xo.is_some & yo.is_some & ((!infinity) | (fp_is_zero(x) & fp_is_zero(y))) & !compression & !sort;
  return {p, ok};
}

CtOption<AffineG1> g1_from_uncompressed(std::span<const std::uint8_t, 96> b) {
  auto r = g1_from_uncompressed_unchecked(b);
  AffineG1 p = g1_conditional_select(g1_identity(), r.value, r.is_some);
  // Here y came from the input rather than from a square root, so the curve equation has to be
  // checked as well.
  return {p, r.is_some & g1_is_on_curve(p) & g1_is_torsion_free(p)};
}

}  // namespace bls12_381
