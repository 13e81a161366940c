#include "bls12_381/pairing.hpp"

#include <string>

#include "platform/panic.hpp"

namespace bls12_381 {

namespace {
constexpr std::uint64_t kXHalf = 0x6900800000008000ULL;  // |x| >> 1
constexpr std::uint64_t kXAbs = 0xd201000000010000ULL;
Fp2 dbl2(const Fp2& a) { return fp2_double(a); }
}  // namespace

// Homogeneous coordinates (x = X/Z, y = Y/Z) on y^2 = x^3 + b', b' = 4(1 + u), scaled by 4 so that no
// halving is needed: X3 = 2XY(B - F), Y3 = (B + F)^2 - 12 E^2, Z3 = 4BH with B = Y^2, C = Z^2,
// E = 3b'C, F = 3E, H = 2YZ and 2XY = (X + Y)^2 - X^2 - B (two products, seven squares; Y3 is
// reduced once). The tangent at T is H yP - 3X^2 xP + (B - E), the usual line times Z^2
// (2y yP - 3x^2 xP + 3x^3 - 2y^2, with 3x^3 - 2y^2 = y^2 - 3b' on the curve).
LineCoeffs doubling_step(G2Projective& r) {
  Fp2 b = fp2_square(r.y), c = fp2_square(r.z), xx = fp2_square(r.x);
  Fp2 xy2 = fp2_square(r.x + r.y) - xx - b;  // 2XY: a square is cheaper than a product
  Fp2 e4 = dbl2(dbl2(fp2_mul_by_nonresidue(c)));  // 4(1 + u) C
  Fp2 e = e4 + e4 + e4;
  Fp2 f = e + e + e;
  Fp2 h = fp2_square(r.y + r.z) - b - c;
  Fp2Wide e2 = fp2_square_wide(dbl2(e));  // 4 E^2, unreduced
  Fp2 nx = xy2 * (b - f);
  Fp2Wide y3 = fp2_square_wide(b + f);
  fp2_wide_sub_assign(y3, e2);
  fp2_wide_sub_assign(y3, e2);
  fp2_wide_sub_assign(y3, e2);
  Fp2 ny = fp2_reduce_wide(y3);
  Fp2 nz = dbl2(dbl2(b * h));
  r = {nx, ny, nz};
  return {h, fp2_neg(xx + xx + xx), b - e};
}

// Mixed addition T + Q: theta = Y - yQ Z, lambda = X - xQ Z; the chord is lambda yP - theta xP +
// (theta xQ - lambda yQ), the usual line times lambda Z.
LineCoeffs addition_step(G2Projective& r, const AffineG2& q) {
  Fp2 theta = r.y - q.y * r.z, lambda = r.x - q.x * r.z;
  Fp2 c = fp2_square(theta), d = fp2_square(lambda);
  Fp2 e = lambda * d, f = r.z * c, g = r.x * d;
  Fp2 h = e + f - dbl2(g);
  Fp2 nx = lambda * h;
  Fp2 ny = fp2_sum_of_products(theta, g - h, fp2_neg(e), r.y);
  Fp2 nz = r.z * e;
  r = {nx, ny, nz};
  return {lambda, fp2_neg(theta), fp2_sum_of_products(theta, q.x, fp2_neg(lambda), q.y)};
}

PreparedG2 prepare_g2(const AffineG2& q) {
  AffineG2 qq = g2_conditional_select(q, g2_generator(), q.infinity);
  G2Projective r{qq.x, qq.y, fp2_conditional_select(Fp2::one(), Fp2::zero(), qq.infinity)};
  PreparedG2 out;
  out.coefficients.reserve(68);
  bool found = false;
  for (int b = 63; b >= 0; --b) {
    bool bit = (kXHalf >> b) & 1;
    if (!found) {
      found = bit;
      continue;
    }
    out.coefficients.push_back(doubling_step(r));
    if (bit) out.coefficients.push_back(addition_step(r, qq));
  }
  out.coefficients.push_back(doubling_step(r));
  // The fixed parameter always gives 68; the check is an equality assertion against that count.
  if (out.coefficients.size() != 68)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(out.coefficients.size()) +
                    "\n right: 68");
  out.infinity = q.infinity;
  out.normalized = false;
  return out;
}

PreparedG2 prepare_g2_normalized(const AffineG2& q) {
  PreparedG2 p = prepare_g2(q);
  Fp2 acc = Fp2::one();
  std::vector<Fp2> L;
  L.reserve(68);
  for (auto& t : p.coefficients) {  // public values: plain branches
    L.push_back(acc);
    if (!fp2_is_zero(t.l2).to_bool_vartime()) acc = acc * t.l2;
  }
  auto inv = fp2_invert_vartime(acc);
  if (!inv) platform::panic("product is not zero");
  Fp2 i = *inv;
  BRELM_ASSERT(L.size() == p.coefficients.size(), "equal lengths");
  for (std::size_t k = p.coefficients.size(); k-- > 0;) {
    auto& t = p.coefficients[k];
    Fp2 s = i * L[k];
    if (!fp2_is_zero(t.l2).to_bool_vartime()) {
      i = i * t.l2;
      t.l0 = t.l0 * s;
      t.l1 = t.l1 * s;
      t.l2 = Fp2::one();
    }
  }
  p.normalized = true;
  return p;
}

Fp12 evaluate_line(const Fp12& f, const LineCoeffs& l, const AffineG1& p) {
  Fp2 c4 = fp2_mul_by_fp(l.l0, p.y), c1 = fp2_mul_by_fp(l.l1, p.x);
  return fp12_mul_by_014(f, l.l2, c1, c4);
}

Fp12 evaluate_line_normalized(const Fp12& f, const LineCoeffs& l, const AffineG1& p) {
  Fp2 c4 = fp2_mul_by_fp(l.l0, p.y), c1 = fp2_mul_by_fp(l.l1, p.x);
  if (fp2_ct_eq(l.l2, Fp2::one()).to_bool_vartime())  // public coefficients
    return fp12_mul_by_014_unit(f, c1, c4);
  return fp12_mul_by_014(f, l.l2, c1, c4);
}

MillerLoopOutput multi_miller_loop(std::span<const MillerTerm> terms) {
  Fp12 f = Fp12::one();
  bool f_is_one = true;  // until the first line: that product is the line itself
  std::size_t index = 0;
  auto step = [&] {
    for (const auto& t : terms) {
      // Pairing inputs are public: an identity term is skipped outright.
      if ((t.p->infinity | t.q->infinity).to_bool_vartime()) continue;
      BRELM_ASSERT(index < t.q->coefficients.size(), "prepared point has 68 lines");
      const LineCoeffs& l = t.q->coefficients[index];
      if (f_is_one) {
        f = Fp12::zero();
        f.c0.c0 = l.l2;
        f.c0.c1 = fp2_mul_by_fp(l.l1, t.p->x);
        f.c1.c1 = fp2_mul_by_fp(l.l0, t.p->y);
        f_is_one = false;
        continue;
      }
      f = t.q->normalized ? evaluate_line_normalized(f, l, *t.p) : evaluate_line(f, l, *t.p);
    }
    ++index;
  };
  bool found = false;
  for (int b = 63; b >= 0; --b) {
    bool bit = (kXHalf >> b) & 1;
    if (!found) {
      found = bit;
      continue;
    }
    step();
    if (bit) step();
    f = fp12_square(f);
  }
  step();
  return {fp12_conjugate(f)};
}

Fp12 cyclotomic_pow_x(const Fp12& y) {
  // Left to right from the top bit of the public constant |x|, which starts the accumulator at y.
  constexpr int kTop = 63 - __builtin_clzll(kXAbs);
  Fp12 acc = y;
  for (int b = kTop - 1; b >= 0; --b) {
    acc = fp12_cyclotomic_square(acc);
    if ((kXAbs >> b) & 1) acc = fp12_mul(acc, y);
  }
  return fp12_conjugate(acc);
}

namespace {
static_assert(__builtin_popcountll(kXAbs) == 6 && (kXAbs & 1) == 0, "six set bits above bit 0");

// The compressed powers y^(2^k) for the set bits k of |x|, from one compressed squaring chain; their
// count.
std::size_t compressed_powers_of_x(const Fp12& y, Fp12Compressed (&parts)[6]) {
  Fp12Compressed c = fp12_compress_cyclotomic(y);
  std::size_t n = 0;
  for (int b = 1; b < 64; ++b) {
    c = fp12_cyclotomic_square_compressed(c);
    if ((kXAbs >> b) & 1) parts[n++] = c;
  }
  return n;
}

// y^x from the decompressed powers: their product, conjugated since x is negative.
Fp12 power_of_x_from(std::span<const Fp12> full) {
  Fp12 acc = full[0];
  for (std::size_t i = 1; i < full.size(); ++i) acc = fp12_mul(acc, full[i]);
  return fp12_conjugate(acc);
}

// y^x on the cyclotomic subgroup, variable time: the powers come out of the compressed squaring chain,
// then all are decompressed with one inversion.
Fp12 cyclotomic_pow_x_vartime(const Fp12& y) {
  Fp12Compressed parts[6];
  const std::size_t n = compressed_powers_of_x(y, parts);
  Fp12 full[6];
  if (!fp12_decompress_cyclotomic_vartime(std::span(parts, n), std::span(full, n)))
    return cyclotomic_pow_x(y);  // degenerate compressed values (y = 1, for one)
  return power_of_x_from(std::span(full, n));
}

// y^x on the cyclotomic subgroup in constant time: the compressed chain with a constant-time
// decompression, about a third cheaper than full squarings. The only branch is on a value the compressed
// form cannot resolve (c1.c0 = c0.c2 = 0 in some power y^(2^k), i.e. y = 1 or one of a handful of
// others), which then takes the full chain. Kept out of line: the constant-time check names it.
[[gnu::noinline]] Fp12 cyclotomic_pow_x_compressed(const Fp12& y) {
  Fp12Compressed parts[6];
  const std::size_t n = compressed_powers_of_x(y, parts);
  Fp12 full[6];
  if (!fp12_decompress_cyclotomic(std::span(parts, n), std::span(full, n)).to_bool_vartime())
    return cyclotomic_pow_x(y);
  return power_of_x_from(std::span(full, n));
}

// f^((p^12 - 1) / q) given inv = f^-1; pow is the power by x on the cyclotomic subgroup.
template <Fp12 (*pow)(const Fp12&)>
Gt final_exponentiation_with(const Fp12& f, const Fp12& inv) {
  Fp12 t0 = fp12_conjugate(f);
  Fp12 A = fp12_mul(t0, inv);
  Fp12 B = fp12_mul(fp12_frobenius_square(A), A);
  Fp12 T1 = fp12_conjugate(fp12_cyclotomic_square(B));
  Fp12 T3 = pow(B);
  Fp12 T5 = fp12_mul(T1, T3);
  T1 = pow(T5);
  Fp12 C = fp12_mul(B, fp12_conjugate(T5));
  Fp12 T4 = fp12_cyclotomic_square(T3);
  Fp12 T0 = pow(T1);
  T3 = fp12_frobenius_square(fp12_mul(T3, T0));
  Fp12 D = fp12_mul(C, T3);
  Fp12 T6 = pow(T0);
  T6 = fp12_mul(T4, T6);
  T4 = pow(T6);
  Fp12 E = fp12_mul(D, T4);
  Fp12 F = fp12_mul(T6, fp12_conjugate(B));
  Fp12 G = fp12_mul(B, T1);
  Fp12 H = fp12_mul(E, fp12_frobenius_square(fp12_frobenius(G)));
  return {fp12_mul(H, fp12_frobenius(F))};
}
}  // namespace

// Pairing values are public: both forms take the variable-time inversion and powers.

Gt final_exponentiation(const MillerLoopOutput& m) {
  auto inv = fp12_invert(m.value);
  // A Miller loop never yields zero; the assertion compares the inversion's flag with 1.
  if (inv.is_some.unwrap_u8() != 1)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(inv.is_some.unwrap_u8()) +
                    "\n right: 1");
  return final_exponentiation_with<cyclotomic_pow_x_compressed>(m.value, inv.value);
}

Gt final_exponentiation_vartime(const MillerLoopOutput& m) {
  auto inv = fp12_invert_vartime(m.value);
  if (!inv.has_value()) platform::panic("assertion `left == right` failed\n  left: 0\n right: 1");
  return final_exponentiation_with<cyclotomic_pow_x_vartime>(m.value, *inv);
}

Gt pairing_vartime(const AffineG1& p, const AffineG2& q) {
  Choice skip = p.infinity | q.infinity;
  AffineG1 pp = g1_conditional_select(p, g1_generator(), skip);
  AffineG2 qq = g2_conditional_select(q, g2_generator(), skip);
  G2Projective r{qq.x, qq.y, fp2_conditional_select(Fp2::one(), Fp2::zero(), qq.infinity)};
  Fp12 f = Fp12::one();
  bool found = false;
  for (int b = 63; b >= 0; --b) {
    bool bit = (kXHalf >> b) & 1;
    if (!found) {
      found = bit;
      continue;
    }
    f = evaluate_line(f, doubling_step(r), pp);
    if (bit) f = evaluate_line(f, addition_step(r, qq), pp);
    f = fp12_square(f);
  }
  f = evaluate_line(f, doubling_step(r), pp);
  f = fp12_conjugate(f);
  f = fp12_conditional_select(f, Fp12::one(), skip);
  return final_exponentiation_vartime({f});
}

}  // namespace bls12_381
