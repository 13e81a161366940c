// A program of a library user: it includes every public header and runs the inline kernels, so it is
// compiled under whatever flags the user picks. Each result is checked against another route to it.
#include <cstdio>
#include <cstdlib>

#include "bls12_381/fp.hpp"
#include "bls12_381/fp12.hpp"
#include "bls12_381/fp2.hpp"
#include "bls12_381/g1.hpp"
#include "bls12_381/g2.hpp"
#include "bls12_381/pairing.hpp"
#include "bls12_381/scalar.hpp"

using namespace bls12_381;

namespace {

// Counts mismatches instead of stopping at the first, so one run names each kernel that went
// wrong; main turns a nonzero count into the exit code.
int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    ++failures;
  }
}

bool same(const Fp381& a, const Fp381& b) { return fp_ct_eq(a, b).to_bool_vartime(); }
bool same(const Fp2& a, const Fp2& b) { return fp2_ct_eq(a, b).to_bool_vartime(); }
// Compares limbs, not residues: x and x + q count as different, so both sides must be reduced in
// the same way before they get here.
bool same(const Scalar& a, const Scalar& b) {
  for (int i = 0; i < 4; ++i)
    if (a.l[i] != b.l[i]) return false;
  return true;
}

// Reduced elements from a seed: the top limb is cut below that of p, then the value is taken into
// Montgomery form.
Fp381 element(std::uint64_t seed) {
  Fp381 x;
  for (std::uint64_t i = 0; i < 6; ++i) x.l[i] = seed * 0x9e3779b97f4a7c15ULL + i;
  // The top limb of p starts with 0x1a01, so a limb of at most 0x0fff... keeps x below p whatever
  // the lower limbs hold.
  x.l[5] &= 0x0fffffffffffffffULL;
  return fp_mul(x, Fp381::R2);
}

}  // namespace

int main() {
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    // The offsets keep the three operands apart: seeds run over 1 to 16, 101 to 116 and 201 to
    // 216.
    const Fp381 a = element(seed), b = element(seed + 100), c = element(seed + 200);
    Fp381 ref;
    // The portable kernel is called by name, so the reference does not depend on which route
    // fp_mul takes under the user's flags.
    detail::fp_mul_portable(ref.l, a.l, b.l);
    check(same(fp_mul(a, b), ref), "fp_mul");
    check(same(fp_square(a), fp_mul(a, a)), "fp_square");
    // Adding zero passes the unreduced square through fp_add's reduction, so an excess of p does
    // not show up as a mismatch.
    check(same(fp_add(fp_square_unreduced(a), Fp381::zero()), fp_square(a)), "fp_square_unreduced");
    check(same(fp_add(fp_square_n_unreduced(a, 3), Fp381::zero()), fp_square(fp_square(fp_square(a)))),
          "fp_square_n_unreduced");
    check(same(fp_reduce_wide(fp_mul_wide(a, b)), fp_mul(a, b)), "fp_mul_wide");
    const Fp381 xs[3] = {a, b, c}, ys[3] = {c, a, b};
    const Fp381 sop = fp_add(fp_add(fp_mul(a, c), fp_mul(b, a)), fp_mul(c, b));
    check(same(fp_reduce_wide(fp_sum_of_products_wide(xs, ys)), sop), "fp_sum_of_products_wide");
    // The second product is added and taken away again while still wide, so a single reduction at
    // the end has to give back ab.
    check(same(fp_reduce_wide(fp_wide_sub(fp_wide_add(fp_mul_wide(a, b), fp_mul_wide(b, c)), fp_mul_wide(b, c))),
               fp_mul(a, b)),
          "fp_wide_add/sub");
    check(same(fp_sum_of_products<2>({a, b}, {c, a}), fp_add(fp_mul(a, c), fp_mul(b, a))), "fp_sum_of_products<2>");
    // The six pairs are ab, bc, ca, ac, ba and cb, so the sum is 2(ab + bc + ca).
    const Fp381 x6[6] = {a, b, c, a, b, c}, y6[6] = {b, c, a, c, a, b};
    Fp381 s6 = Fp381::zero();
    for (int i = 0; i < 6; ++i) s6 = fp_add(s6, fp_mul(x6[i], y6[i]));
    check(same(fp_sum_of_products<6>(x6, y6), s6), "fp_sum_of_products<6>");
    check(same(fp_sub(fp_add(a, b), b), a), "fp_add/sub");
    check(same(fp_add(a, fp_neg(a)), Fp381::zero()), "fp_neg");
    check(same(a * b, ref) && same(a + b - b, a) && same(a + -a, Fp381::zero()), "Fp381 operators");

    const Fp2 u{a, b}, v{c, a};
    // The schoolbook product with i^2 = -1: (a + bi)(c + ai) = (ac - ba) + (aa + bc)i.
    const Fp2 uv{fp_sub(fp_mul(a, c), fp_mul(b, a)), fp_add(fp_mul(a, a), fp_mul(b, c))};
    check(same(fp2_mul(u, v), uv), "fp2_mul");
    check(same(fp2_mul(u, u), fp2_square(u)), "fp2_square");
    check(same(fp2_reduce_wide(fp2_mul_wide(u, v)), uv), "fp2_mul_wide");

    // Raw limbs, used as they stand. The top limbs are at most 7 and 1, far below the top limb of
    // q, so both values are reduced.
    Scalar s{{seed, seed * 3, seed * 5, seed & 7}}, t{{seed * 7, seed, seed * 11, 1}};
    Scalar sref;
    detail::scalar_mul_portable(sref.l, s.l, t.l);
    check(same(scalar_montgomery_mul(s, t), sref), "scalar_montgomery_mul");
    check(same(scalar_square(s), scalar_montgomery_mul(s, s)), "scalar_square");
    check(same(scalar_sub(scalar_add(s, t), t), s), "scalar_add/sub");
    // The limbs must match s itself and not s + q. The operands are small enough that s + t stays
    // below q.
    check(same(scalar_sub_below_2q(scalar_add_below_2q(s, t), t), s), "scalar_add/sub_below_2q");
    // A value below 2q times one (R) is its element.
    check(same(scalar_montgomery_mul(Scalar::R, scalar_square_below_2q(s)), scalar_square(s)), "scalar_square_below_2q");
    check(same(scalar_double(s), scalar_add(s, s)) && same(scalar_add(s, scalar_neg(s)), Scalar::zero()),
          "scalar_double/neg");
    Scalar acc = s;
    acc *= t;
    acc += t;
    acc -= s;
    check(same(s * t, sref) && same(acc, scalar_sub(scalar_add(sref, t), s)) && same(s + t - t, s) && same(s + -s, Scalar::zero()),
          "Scalar operators");
  }
  // The library's own (optimised) code beside the inline kernels compiled here.
  const ProjectiveG1 g = g1_from_affine(g1_generator());
  // Equal operands are the case where the plain chord formula breaks down, so the addition has to
  // agree with the doubling here.
  check(g1_ct_eq(g1_add(g, g), g1_double(g)).to_bool_vartime(), "g1_double");
  if (failures != 0) return EXIT_FAILURE;
  std::puts("ok");
  return EXIT_SUCCESS;
}
