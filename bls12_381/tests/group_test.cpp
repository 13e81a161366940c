/*
 * Exercises the G1 and G2 point code of BLS12-381: group law, scalar multiplication, subgroup
 * membership, batch normalization and byte encodings. The early tests use fixed vectors, small
 * multiples and tables of encodings, each with the verdict expected from the checked and from the
 * unchecked decoder. The later ones compare the fast paths with slow references built here from
 * plain doubling, addition and exponentiation, driven by the bits of GMP integers or canonical
 * limbs. Scalars enter through scalar_of, which reduces mod q, and leave through z_of_scalar,
 * which undoes the Montgomery form. Random inputs come from generators with fixed seeds, so a
 * failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include "../src/glv.hpp"
#include "oracle.hpp"
#include "platform/hex.hpp"
#include "support.hpp"

using namespace bls12_381;
using namespace testsupport;

namespace {

const char* kQHex = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

// mpz_mod yields a value in 0..q-1, also for a negative z, so four limbs suffice and
// scalar_from_limbs gets a canonical value; its value is therefore taken without looking at a
// success flag. An input of q becomes 0 and q + 1 becomes 1.
Scalar scalar_of(const oracle::Z& z) {
  oracle::Z m(kQHex), r;
  mpz_mod(r.v, z.v, m.v);
  std::uint64_t l[4];
  r.to_limbs(l);
  return scalar_from_limbs({l[0], l[1], l[2], l[3]}).value;
}
// x mod q for the curve parameter x = -0xd201000000010000.
Scalar x_mod_q() { return -scalar_from_u64(0xd201000000010000ULL); }

// Reference for small multiples: starts at id and adds p k times, so k = 0 returns id itself and k
// = 1 already goes through one addition with the identity. The cost is linear in k, so it suits
// only small k.
template <class P, class Add>
P repeated(const P& p, int k, Add add, P id) {
  P acc = id;
  for (int i = 0; i < k; ++i) acc = add(acc, p);
  return acc;
}

TEST(G1, GroupLawEdges) {
  ProjectiveG1 g = g1_from_affine(g1_generator());
  EXPECT_TRUE(g1_is_on_curve(g1_generator()).to_bool_vartime());
  EXPECT_TRUE(g1_is_torsion_free(g1_generator()).to_bool_vartime());
  // P + (-P) has to land on Z = 0 without a special case in the caller; the default-constructed
  // ProjectiveG1 is the identity it is compared with.
  ProjectiveG1 z = g1_add(g, g1_neg(g));
  EXPECT_TRUE(fp_is_zero(z.z).to_bool_vartime());
  EXPECT_TRUE(g1_eq(z, ProjectiveG1{}));
  EXPECT_TRUE(g1_eq(g1_add(g, g), g1_double(g)));
  EXPECT_TRUE(g1_eq(g1_triple(g), g1_add(g1_double(g), g)));
  ProjectiveG1 g3 = g1_triple(g);
  EXPECT_TRUE(g1_eq(g1_triple(g3), g1_add(g1_double(g3), g3)));  // Z != 1
  // Adding the affine identity must hand back the left operand with its coordinates untouched, so
  // x and z are compared directly and not only as a projective point.
  ProjectiveG1 unchanged = g1_add_mixed(g3, g1_identity());
  EXPECT_TRUE(fp_ct_eq(unchanged.x, g3.x).to_bool_vartime() && fp_ct_eq(unchanged.z, g3.z).to_bool_vartime());
  EXPECT_TRUE(g1_eq(g1_add_mixed(g, g1_generator()), g1_double(g)));
  // A triple with Z = 0 stands for the identity whatever its X and Y are. Doubling (1, 1, 0) must
  // still write the canonical (0, 1, 0).
  ProjectiveG1 d = g1_double(ProjectiveG1{Fp381::one(), Fp381::one(), Fp381::zero()});
  EXPECT_TRUE(d.x == Fp381::zero() && d.y == Fp381::one() && d.z == Fp381::zero());
  EXPECT_TRUE(g1_to_affine(z).infinity.to_bool_vartime());
  // Going to affine and back changes the representation of 3g from Z != 1 to Z = 1, so the
  // comparison has to hold across different coordinates.
  AffineG1 a = g1_to_affine(g3);
  EXPECT_TRUE(g1_ct_eq(g1_from_affine(a), g3).to_bool_vartime());
}

TEST(G1, ScalarMultiplicationTable) {
  ProjectiveG1 g = g1_from_affine(g1_generator());
  auto add = [](const ProjectiveG1& a, const ProjectiveG1& b) { return g1_add(a, b); };
  // Small multiples against repeated addition. 26, 27 and 28 lie around 3^3, and 80 = 3^4 - 1 is
  // 2222 in base 3, so the values cover both long carries and sparse digits in that base.
  for (int k : {0, 1, 2, 5, 26, 27, 28, 80}) {
    EXPECT_TRUE(g1_eq(g1_mul(g, scalar_from_u64(k)), repeated(g, k, add, ProjectiveG1{}))) << k;
  }
  EXPECT_TRUE(fp_is_zero(g1_mul(g, Scalar::zero()).z).to_bool_vartime());
  // -1 is q - 1 as a scalar, the largest canonical value, and must give the negated point.
  EXPECT_TRUE(g1_eq(g1_affine_mul(g1_generator(), -Scalar::one()), g1_neg(g)));
  // 3^161 - 1 reduced mod q, checked through linearity against a split.
  oracle::Z t;
  // 3^161 is a little above 2^255 and so above q, which means scalar_of really reduces here. The
  // product is too large for repeated addition, so [s]g is checked as [s - h]g + [h]g.
  mpz_ui_pow_ui(t.v, 3, 161);
  mpz_sub_ui(t.v, t.v, 1);
  Scalar s = scalar_of(t);
  Scalar h = scalar_of(oracle::Z("123456789abcdef"));
  EXPECT_TRUE(g1_eq(g1_mul(g, s), g1_add(g1_mul(g, s - h), g1_mul(g, h))));
  // g1_mul takes a residue mod q while g1_mul_by_x multiplies by the negative curve parameter. The
  // two agree because g has order q, so q - |x| acts on it as -|x|.
  EXPECT_TRUE(g1_eq(g1_mul_by_x(g), g1_mul(g, x_mod_q())));
  EXPECT_TRUE(fp_is_zero(g1_affine_mul(g1_identity(), s).z).to_bool_vartime());
  // Multi-scalar multiplication agrees with the sum of products, and is the identity when empty.
  std::mt19937_64 rng(5);
  std::vector<ProjectiveG1> pts;
  std::vector<Scalar> sc;
  ProjectiveG1 expect{};
  for (int i = 0; i < 5; ++i) {
    pts.push_back(g1_mul(g, rand_scalar(rng)));
    // Term 2 gets the scalar 0 and term 3 gets -1, so the sum contains a vanishing product and a
    // largest scalar beside random ones.
    sc.push_back(i == 2 ? Scalar::zero() : (i == 3 ? -Scalar::one() : rand_scalar(rng)));
    expect = g1_add(expect, g1_mul(pts.back(), sc.back()));
  }
  pts.push_back(g);  // extra point without a scalar is ignored
  EXPECT_TRUE(g1_eq(g1_multi_scalar_mul(pts, sc), expect));
  // Here the scalars outnumber the points. With no point to pair them with, none contributes and
  // the result is the identity.
  EXPECT_TRUE(g1_is_identity(g1_multi_scalar_mul({}, sc)).to_bool_vartime());
}

// Where an operation chooses the identity it writes exactly (0, 1, 0), and the complete addition with
// the identity gives the representation (x y, y^2, z y) of the other operand.
TEST(G1, ExactRepresentationsOfIdentityResults) {
  std::mt19937_64 rng(7);
  const ProjectiveG1 id{};
  const ProjectiveG1 g3 = g1_triple(g1_from_affine(g1_generator()));  // z != 1
  const Scalar s = rand_scalar(rng);
  // Compares raw coordinates, unlike g1_eq. A different representation of the same point fails
  // here, which is the purpose: code that relies on the exact output would otherwise change
  // unnoticed.
  auto exact = [](const ProjectiveG1& a, const ProjectiveG1& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  // This is g3 with all three coordinates multiplied by y, so it is the same point but not the
  // same triple. The mixed addition in kept must instead return g3 unscaled.
  const ProjectiveG1 swap_rep{g3.x * g3.y, g3.y * g3.y, g3.z * g3.y};
  const ProjectiveG1 kept = g1_add_mixed(g3, g1_identity());
  struct Case {
    const char* what;
    ProjectiveG1 got, want;
  } cases[] = {
      {"[0]P", g1_mul(g3, Scalar::zero()), id},
      {"[s]O", g1_mul(id, s), id},
      {"[s]O affine", g1_affine_mul(g1_identity(), s), id},
      {"3O", g1_triple(id), id},
      {"O + O", g1_add(id, id), id},
      {"2(x, y, 0)", g1_double(ProjectiveG1{g3.x, g3.x, Fp381::zero()}), id},
      {"P + O", g1_add(g3, id), swap_rep},
      {"P + O affine", kept, g3},
      {"O + P", g1_add(id, g3), swap_rep},
  };
  for (const auto& c : cases) EXPECT_TRUE(exact(c.got, c.want)) << c.what;
  const ProjectiveG1 cancel = g1_add(g3, g1_neg(g3));
  // When P and -P cancel, only X and Z are fixed. Y may be any nonzero value, but it must not be
  // zero, because (0, 0, 0) is not a projective point.
  EXPECT_TRUE(cancel.x == Fp381::zero() && cancel.z == Fp381::zero() && !(cancel.y == Fp381::zero()));
  // Valid X and Y with Z forced to 0: the conversion must drop them and write (0, 1) with the
  // infinity flag, not leave stale coordinates behind.
  const AffineG1 a1 = g1_to_affine(ProjectiveG1{g3.x, g3.y, Fp381::zero()});
  EXPECT_TRUE(a1.x == Fp381::zero() && a1.y == Fp381::one() && a1.infinity.to_bool_vartime());
  const ProjectiveG2 id2{};
  const ProjectiveG2 q = g2_from_affine(g2_generator());
  // X is used for both coordinates on purpose. With Z = 0 the input need not resemble a curve
  // point for the doubling to normalize it to (0, 1, 0).
  const ProjectiveG2 d2 = g2_double(ProjectiveG2{q.x, q.x, Fp2::zero()});
  EXPECT_TRUE(d2.x == id2.x && d2.y == id2.y && d2.z == id2.z);
  const ProjectiveG2 q3 = g2_triple(q);
  const ProjectiveG2 kept2 = g2_add_mixed(q3, g2_identity());
  EXPECT_TRUE(kept2.x == q3.x && kept2.y == q3.y && kept2.z == q3.z);
  const ProjectiveG2 cancel2 = g2_add(q3, g2_neg(q3));
  EXPECT_TRUE(fp2_is_zero(cancel2.x).to_bool_vartime() && fp2_is_zero(cancel2.z).to_bool_vartime());
  const AffineG2 a2 = g2_to_affine(ProjectiveG2{q3.x, q3.y, Fp2::zero()});
  EXPECT_TRUE(fp2_is_zero(a2.x).to_bool_vartime() && a2.y == Fp2::one() && a2.infinity.to_bool_vartime());
  EXPECT_TRUE(fp2_is_zero(g2_mul(q, Scalar::zero()).z).to_bool_vartime());
  EXPECT_TRUE(fp2_is_zero(g2_triple(id2).x).to_bool_vartime() && fp2_is_zero(g2_triple(id2).z).to_bool_vartime());
}

TEST(G1, CurveAndSubgroupTests) {
  Fp381 two = Fp381::one() + Fp381::one();
  // (0, 2) satisfies y^2 = x^3 + 4 because 4 = 0 + 4. Its tangent is horizontal, so doubling gives
  // (0, -2) and the point has order 3: on the curve, but outside the subgroup of order q.
  AffineG1 p02{Fp381::zero(), two, Choice::from_bit(0)};
  EXPECT_TRUE(g1_is_on_curve(p02).to_bool_vartime());
  EXPECT_FALSE(g1_is_torsion_free(p02).to_bool_vartime());
  // (1, 2) is off the curve, since 4 != 1 + 4. With the infinity flag set the same coordinates are
  // accepted, because the flag alone decides that the point is the identity.
  EXPECT_FALSE(g1_is_on_curve(AffineG1{Fp381::one(), two, Choice::from_bit(0)}).to_bool_vartime());
  EXPECT_TRUE(g1_is_on_curve(AffineG1{Fp381::one(), two, Choice::from_bit(1)}).to_bool_vartime());
  EXPECT_TRUE(g1_is_torsion_free(g1_identity()).to_bool_vartime());
}

TEST(G1, BatchNormalize) {
  ProjectiveG1 g = g1_from_affine(g1_generator());
  // Two identities with different origins, a default one and a cancelled sum, sit between ordinary
  // points. A shared inversion over all Z would be ruined by a zero, so their neighbours must
  // still come out right.
  std::vector<ProjectiveG1> in = {g1_triple(g), ProjectiveG1{}, g1_double(g), g1_add(g, g1_neg(g))};
  std::vector<AffineG1> out(in.size());
  g1_batch_normalize(in, out);
  for (std::size_t i = 0; i < in.size(); ++i) {
    AffineG1 e = g1_to_affine(in[i]);
    EXPECT_TRUE(g1_ct_eq(e, out[i]).to_bool_vartime()) << i;
    EXPECT_EQ(out[i].infinity.to_bool_vartime(), e.infinity.to_bool_vartime());
  }
  EXPECT_TRUE(out[1].x == Fp381::zero() && out[1].y == Fp381::one());
  std::vector<AffineG1> small(2);
  // An output span shorter than the input must throw platform::Panic, while the empty input with
  // an empty output below is legal and does nothing.
  EXPECT_THROW(g1_batch_normalize(in, small), platform::Panic);
  g1_batch_normalize({}, std::span<AffineG1>{});
}

// Reads two hex digits per byte. A last unpaired digit is dropped by the loop bound, and a non-hex
// pair makes std::stoi throw, so the literals must have even length.
std::vector<std::uint8_t> hexv(const std::string& s) {
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}
// The vector must hold at most N bytes, since the copy has no bound of its own; a shorter one
// leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> arr(const std::vector<std::uint8_t>& v) {
  std::array<std::uint8_t, N> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

const char* kG1Compressed =
    "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
const char* kG2Compressed =
    "93e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e"
    "024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8";

TEST(G1Encoding, CompressedVectorsAndRejections) {
  EXPECT_EQ(g1_to_compressed(g1_generator()), arr<48>(hexv(kG1Compressed)));
  G1Compressed idc{};
  // 0xc0 sets the top two bits: 0x80 for the compressed form and 0x40 for infinity. The third
  // flag, 0x20, selects the larger y and has to stay clear for the identity.
  idc[0] = 0xc0;
  EXPECT_EQ(g1_to_compressed(g1_identity()), idc);
  // The stored coordinates of an identity must not leak into the encoding: (1, 1) with the flag
  // set gives the same bytes as the canonical identity.
  AffineG1 odd_id{Fp381::one(), Fp381::one(), Choice::from_bit(1)};
  EXPECT_EQ(g1_to_compressed(odd_id), idc);
  struct Case {
    G1Compressed b;
    bool checked, unchecked;
  };
  // Each array departs from a valid encoding in one respect. sortid adds the sort flag to
  // infinity, noc drops the compression flag, lastnz puts a nonzero x under infinity, x0 is the
  // finite x = 0, and pbytes has x = p, which is not a reduced field element.
  G1Compressed sortid = idc, noc = idc, lastnz = idc, x0{}, pbytes{};
  sortid[0] = 0xe0;
  noc[0] = 0x40;
  lastnz[47] = 1;
  x0[0] = 0x80;
  auto pb = fp_to_bytes(Fp381::zero());
  (void)pb;
  auto praw = hexv("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
  pbytes = arr<48>(praw);
  pbytes[0] |= 0x80;
  G1Compressed gen = arr<48>(hexv(kG1Compressed)), gen_nocomp = gen;
  gen_nocomp[0] &= 0x7f;
  // The two verdicts differ only for x0. It decodes to a curve point, so the unchecked decoder
  // takes it, but that point lies outside the subgroup and the checked decoder refuses. Malformed
  // flags and x = p fail in both.
  std::vector<Case> cases = {{idc, true, true},       {sortid, false, false}, {noc, false, false},
                             {lastnz, false, false},  {x0, false, true},      {pbytes, false, false},
                             {gen, true, true},       {gen_nocomp, false, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(g1_from_compressed(cases[i].b).has_value(), cases[i].checked) << i;
    EXPECT_EQ(g1_from_compressed_unchecked(cases[i].b).has_value(), cases[i].unchecked) << i;
  }
  auto p02 = g1_from_compressed_unchecked(x0);
  // The roots of y^2 = 4 are 2 and p - 2. With the sort flag clear the decoder must choose the
  // smaller one, 2.
  EXPECT_TRUE(p02.value.x == Fp381::zero() && p02.value.y == Fp381::one() + Fp381::one());
  EXPECT_TRUE(g1_from_compressed(idc).value.infinity.to_bool_vartime());
  // Round trips for both signs of y.
  std::mt19937_64 rng(8);
  for (int i = 0; i < 4; ++i) {
    AffineG1 p = g1_to_affine(g1_mul(g1_from_affine(g1_generator()), rand_scalar(rng)));
    // p and -p share x, so their encodings differ only in the sort flag. Taking both covers each
    // value of that flag whatever the random scalar gives.
    for (AffineG1 q : {p, g1_affine_neg(p)}) {
      auto r = g1_from_compressed(g1_to_compressed(q));
      EXPECT_TRUE(r.has_value());
      EXPECT_TRUE(g1_ct_eq(r.value, q).to_bool_vartime());
    }
  }
}

TEST(G1Encoding, UncompressedTable) {
  G1Uncompressed gen = g1_to_uncompressed(g1_generator());
  G1Uncompressed id{}, zeros{};
  // The uncompressed identity carries only the infinity bit, 0x40; the compression bit must be
  // clear in this format.
  id[0] = 0x40;
  // bad_y replaces y with p, starting at byte 48 after x. An unreduced coordinate is a format
  // error, so both decoders must reject it before any curve test matters.
  G1Uncompressed bad_y = gen;
  auto praw = hexv("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
  std::copy(praw.begin(), praw.end(), bad_y.begin() + 48);
  G1Uncompressed flag80 = gen, flag20 = gen, idx = id;
  flag80[0] |= 0x80;
  flag20[0] |= 0x20;
  idx[47] = 1;
  struct Case {
    G1Uncompressed b;
    bool checked, unchecked;
  };
  // All zeros is the finite pair (0, 0), which is not on the curve since 0 != 4. The unchecked
  // decoder accepts it because here it checks neither curve nor subgroup; flags 0x80 and 0x20, and
  // infinity with x != 0, are refused by both.
  std::vector<Case> cases = {{gen, true, true},       {id, true, true},       {zeros, false, true},
                             {bad_y, false, false},   {flag80, false, false}, {flag20, false, false},
                             {idx, false, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(g1_from_uncompressed(cases[i].b).has_value(), cases[i].checked) << i;
    EXPECT_EQ(g1_from_uncompressed_unchecked(cases[i].b).has_value(), cases[i].unchecked) << i;
  }
  // Zero coordinates do not imply the identity: only the flag bit does, so this decodes as a
  // finite point.
  EXPECT_FALSE(g1_from_uncompressed_unchecked(zeros).value.infinity.to_bool_vartime());
  EXPECT_TRUE(g1_from_uncompressed(id).value.infinity.to_bool_vartime());
  EXPECT_TRUE(g1_ct_eq(g1_from_uncompressed(gen).value, g1_generator()).to_bool_vartime());
}

TEST(G2, GroupLawEndomorphismAndSubgroup) {
  ProjectiveG2 g = g2_from_affine(g2_generator());
  EXPECT_TRUE(g2_is_on_curve(g2_generator()).to_bool_vartime());
  EXPECT_TRUE(g2_is_torsion_free(g2_generator()).to_bool_vartime());
  EXPECT_TRUE(g2_is_torsion_free(g2_identity()).to_bool_vartime());
  ProjectiveG2 z = g2_add(g, g2_neg(g));
  EXPECT_TRUE(fp2_is_zero(z.z).to_bool_vartime());
  EXPECT_TRUE(g2_eq(g2_add(g, g), g2_double(g)));
  ProjectiveG2 g3 = g2_triple(g);
  EXPECT_TRUE(g2_eq(g3, g2_add(g2_double(g), g)));
  EXPECT_TRUE(g2_eq(g2_triple(g3), g2_add(g2_double(g3), g3)));
  ProjectiveG2 t = g2_triple(ProjectiveG2{});
  EXPECT_TRUE(t.x == Fp2::zero() && t.y == Fp2::one() && t.z == Fp2::zero());
  EXPECT_TRUE(g2_eq(g2_add_mixed(g3, g2_identity()), g3));
  auto add = [](const ProjectiveG2& a, const ProjectiveG2& b) { return g2_add(a, b); };
  for (int k : {0, 1, 5, 26, 27}) EXPECT_TRUE(g2_eq(g2_mul(g, scalar_from_u64(k)), repeated(g, k, add, ProjectiveG2{}))) << k;
  EXPECT_TRUE(g2_eq(g2_affine_mul(g2_generator(), -Scalar::one()), g2_neg(g)));
  EXPECT_TRUE(fp2_is_zero(g2_affine_mul(g2_identity(), scalar_from_u64(9)).z).to_bool_vartime());
  // On G2 the endomorphism psi acts as multiplication by the curve parameter x. The subgroup tests
  // further down rely on the same relation failing for points outside G2.
  EXPECT_TRUE(g2_eq(g2_psi(g), g2_mul_by_x(g)));
  EXPECT_TRUE(g2_eq(g2_mul_by_x(g), g2_mul(g, x_mod_q())));
  // Points with x = 1 + u lie on E' but outside G2.
  Fp2 x{Fp381::one(), Fp381::one()};
  // b = 4 + 4u, the constant of the twist equation y^2 = x^3 + b. The root must exist before off
  // can be built, hence the ASSERT.
  Fp2 b{Fp381::one() + Fp381::one() + Fp381::one() + Fp381::one(), Fp381::one() + Fp381::one() + Fp381::one() + Fp381::one()};
  auto y = fp2_sqrt(fp2_square(x) * x + b);
  ASSERT_TRUE(y.has_value());
  AffineG2 off{x, y.value, Choice::from_bit(0)};
  EXPECT_TRUE(g2_is_on_curve(off).to_bool_vartime());
  EXPECT_FALSE(g2_is_torsion_free(off).to_bool_vartime());
  EXPECT_FALSE(g2_is_on_curve(AffineG2{Fp2::one(), Fp2::one(), Choice::from_bit(0)}).to_bool_vartime());
  EXPECT_TRUE(g2_is_on_curve(AffineG2{Fp2::one(), Fp2::one(), Choice::from_bit(1)}).to_bool_vartime());
  // to_affine of a scaled triple and of Z = 0.
  Fp2 zz{Fp381::one() + Fp381::one(), Fp381::one()};
  // The coordinates are homogeneous: (X, Y, Z) stands for (X/Z, Y/Z), so X and Y are scaled by the
  // same factor zz. Powers of zz, as in Jacobian coordinates, would give another point.
  AffineG2 back = g2_to_affine(ProjectiveG2{g2_generator().x * zz, g2_generator().y * zz, zz});
  EXPECT_TRUE(back.x == g2_generator().x && back.y == g2_generator().y && !back.infinity.to_bool_vartime());
  AffineG2 idn = g2_to_affine(ProjectiveG2{Fp2::one(), Fp2::one(), Fp2::zero()});
  EXPECT_TRUE(idn.infinity.to_bool_vartime() && idn.x == Fp2::zero() && idn.y == Fp2::one());
}

TEST(G2Encoding, CompressedAndUncompressedTables) {
  G2Compressed gen = g2_to_compressed(g2_generator());
  EXPECT_EQ(gen, arr<96>(hexv(kG2Compressed)));
  // 0x93 is 1001 0011 in binary: compression flag set, infinity and sort flags clear, and the low
  // five bits 0x13 are the top of x.c1, which is stored before x.c0.
  EXPECT_EQ(gen[0], 0x93);
  G2Compressed idc{};
  idc[0] = 0xc0;
  EXPECT_EQ(g2_to_compressed(g2_identity()), idc);
  EXPECT_EQ(g2_to_compressed(AffineG2{Fp2::one(), Fp2::one(), Choice::from_bit(1)}), idc);
  G2Compressed sortid = idc, noc = idc, flipped = gen;
  sortid[0] = 0xe0;
  noc[0] = 0x40;
  // Flipping the sort flag of a finite point selects the other root, so the result is still valid
  // and must decode to the negated generator.
  flipped[0] ^= 0x20;
  Fp2 x{Fp381::one(), Fp381::one()};
  // The compressed form holds only x and one bit about y, so y = 1 serves as a filler although (x,
  // 1) is not on the curve. The decoder computes the real y from x = 1 + u and gets a point
  // outside G2.
  G2Compressed offsub = g2_to_compressed(AffineG2{x, Fp2::one(), Choice::from_bit(0)});  // sign bit from y=1: whichever
  G2Compressed xc1p = gen;
  auto praw = hexv("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
  std::copy(praw.begin(), praw.end(), xc1p.begin());
  xc1p[0] |= 0x80;
  // x = 2 (c0 = 2, c1 = 0): look for a non-square radicand among small x.
  G2Compressed nonsq{};
  for (std::uint64_t v = 1; v < 50; ++v) {
    Fp2 xv{fp_from_canonical({v, 0, 0, 0, 0, 0}), Fp381::zero()};
    Fp2 b{fp_from_canonical({4, 0, 0, 0, 0, 0}), fp_from_canonical({4, 0, 0, 0, 0, 0})};
    if (!fp2_sqrt(fp2_square(xv) * xv + b).has_value()) {
      nonsq = g2_to_compressed(AffineG2{xv, Fp2::one(), Choice::from_bit(0)});
      break;
    }
  }
  ASSERT_NE(nonsq[0], 0);
  struct Case {
    G2Compressed b;
    bool checked, unchecked;
  };
  // offsub is the one case where the verdicts differ: it has a y but fails the subgroup test.
  // flipped passes both, while nonsq has no y at all and therefore fails even unchecked.
  std::vector<Case> cases = {{idc, true, true},     {sortid, false, false}, {noc, false, false},
                             {gen, true, true},     {flipped, true, true},  {offsub, false, true},
                             {xc1p, false, false},  {nonsq, false, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(g2_from_compressed(cases[i].b).has_value(), cases[i].checked) << i;
    EXPECT_EQ(g2_from_compressed_unchecked(cases[i].b).has_value(), cases[i].unchecked) << i;
  }
  EXPECT_TRUE(g2_ct_eq(g2_from_compressed(flipped).value, g2_affine_neg(g2_generator())).to_bool_vartime());
  std::mt19937_64 rng(9);
  for (int i = 0; i < 3; ++i) {
    AffineG2 p = g2_to_affine(g2_mul(g2_from_affine(g2_generator()), rand_scalar(rng)));
    for (AffineG2 q : {p, g2_affine_neg(p)}) {
      auto r = g2_from_compressed(g2_to_compressed(q));
      EXPECT_TRUE(r.has_value());
      EXPECT_TRUE(g2_ct_eq(r.value, q).to_bool_vartime());
    }
  }
  // The checked decoder against the unchecked one followed by the separate subgroup test, on points
  // outside G2 (most x on E'), on points of G2, with both sort bits.
  std::vector<G2Compressed> encs;
  for (std::uint64_t v = 1; v <= 24; ++v) {
    // x = v + (v^2 + 3)u gives 24 distinct values with both coefficients nonzero, for example 1 +
    // 4u and 2 + 7u. Each is encoded with both sort flags, and y = 1 is again only a filler.
    Fp2 xv{fp_from_canonical({v, 0, 0, 0, 0, 0}), fp_from_canonical({v * v + 3, 0, 0, 0, 0, 0})};
    G2Compressed e = g2_to_compressed(AffineG2{xv, Fp2::one(), Choice::from_bit(0)});
    encs.push_back(e);
    e[0] ^= 0x20;
    encs.push_back(e);
  }
  for (int i = 0; i < 4; ++i) {
    G2Compressed e = g2_to_compressed(g2_to_affine(g2_mul(g2_from_affine(g2_generator()), rand_scalar(rng))));
    encs.push_back(e);
    e[0] ^= 0x20;
    encs.push_back(e);
  }
  int in_g2 = 0, off_g2 = 0;
  for (std::size_t i = 0; i < encs.size(); ++i) {
    auto u = g2_from_compressed_unchecked(encs[i]);
    // The checked decoder must accept exactly what decodes and also passes the subgroup test.
    // Computing both steps separately catches a checked path that merges them wrongly.
    bool want = u.has_value() && g2_is_torsion_free(u.value).to_bool_vartime();
    auto c = g2_from_compressed(encs[i]);
    EXPECT_EQ(c.has_value(), want) << i;
    if (want) {
      EXPECT_TRUE(g2_ct_eq(c.value, u.value).to_bool_vartime()) << i;
    }
    in_g2 += want;
    off_g2 += u.has_value() && !want;
  }
  // Four random G2 points with two sort flags give 8 members, so none of the 24 small x values may
  // count as one. The lower bound on off_g2 keeps the test from passing without enough points on
  // the twist but outside G2.
  EXPECT_EQ(in_g2, 8);
  EXPECT_GT(off_g2, 8);
  // Uncompressed.
  G2Uncompressed ug = g2_to_uncompressed(g2_generator()), uid{}, uz{};
  uid[0] = 0x40;
  G2Uncompressed ybump = ug, f80 = ug, f20 = ug, idx = uid;
  ybump[191] += 1;  // y.c0 + 1 (the last byte of the generator's y.c0 is 0x01)
  f80[0] |= 0x80;
  f20[0] |= 0x20;
  idx[95] = 1;
  // Each of the four coefficients set to p in turn (byte 0's flag bits stay clear: p < 2^381).
  const auto p_bytes =
      hexv("1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
  G2Uncompressed coeff_p[4] = {ug, ug, ug, ug};
  // The offset 48 * k moves p through the four coefficients. Testing each one separately shows
  // that no range check is missing; p in only the first would leave the other three unproved.
  for (int k = 0; k < 4; ++k) std::copy(p_bytes.begin(), p_bytes.end(), coeff_p[k].begin() + 48 * k);
  struct UCase {
    G2Uncompressed b;
    bool checked, unchecked;
  };
  // uz and ybump are well-formed but off the curve, so only the unchecked decoder takes them.
  // Wrong flags, a nonzero x under infinity and a coefficient equal to p are refused by both.
  std::vector<UCase> ucases = {{ug, true, true},     {uid, true, true},     {uz, false, true},  {ybump, false, true},
                               {f80, false, false},  {f20, false, false},   {idx, false, false},
                               {coeff_p[0], false, false}, {coeff_p[1], false, false},
                               {coeff_p[2], false, false}, {coeff_p[3], false, false}};
  for (std::size_t i = 0; i < ucases.size(); ++i) {
    EXPECT_EQ(g2_from_uncompressed(ucases[i].b).has_value(), ucases[i].checked) << i;
    EXPECT_EQ(g2_from_uncompressed_unchecked(ucases[i].b).has_value(), ucases[i].unchecked) << i;
  }
  EXPECT_TRUE(g2_from_uncompressed(uid).value.infinity.to_bool_vartime());
  EXPECT_TRUE(g2_ct_eq(g2_from_uncompressed(ug).value, g2_generator()).to_bool_vartime());
}


// ---- scalar splitting and the endomorphism multiplications, against plain double-and-add ----

oracle::Z z_of_limbs(const std::uint64_t* l, int n) {
  oracle::Z z;
  // Order -1 means least significant word first, and each word has 8 bytes in native byte order
  // with no unused bits, which is the layout of the limb arrays.
  mpz_import(z.v, n, -1, 8, 0, 0, l);
  return z;
}
// A Scalar is stored in Montgomery form, so its limbs are not the number itself; the reduction
// yields the canonical value below q that GMP and the splitting functions work on.
oracle::Z z_of_scalar(const Scalar& s) {
  auto c = scalar_montgomery_reduce(s);
  return z_of_limbs(c.data(), 4);
}

// Integers that stress the splits and the digit carries (reduced mod q by scalar_of): 0, 1, q - 1, q,
// 2^255 - 1, the split boundaries around z = x^2 and |x|, long zero runs, and scalars whose split parts
// have every window 16 (largest digit without carry), 17 (carry into every window) or all ones.
std::vector<Scalar> edge_scalars() {
  // With z = x^2 the order is q = z^2 - z + 1, which places the corners of the split k = a + b z.
  // For instance q - 1 = (z - 1) z gives a = 0 and the largest b, z - 1, while q - 2 gives a = z -
  // 1 and b = z - 2.
  std::vector<const char*> hex = {
      "0", "1", "2", "10", "11", "1f", "20",
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000",  // q - 1
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001",  // q
      "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^255 - 1
      "ac45a4010001a4020000000100000000",                                  // z
      "ac45a4010001a40200000000ffffffff",                                  // z - 1
      "ac45a4010001a4020000000100000001",                                  // z + 1
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff",  // q - 2: a = z - 1, b = z - 2
      "d201000000010000", "d20100000000ffff", "d201000000010001",            // |x| and neighbours
      "100000000000000000000000000000000",                                  // 2^128
      "10000000000000000000000000000000000000000000000000001",              // long zero runs
      "4000000000000000000000000000000000000000000000000000000000000001",
      "b1d4463294a6dad8c6318c642108420bfdc0e7318c558c5294a529421084210",   // a = b = windows of 16
      "2157cd297bdf4908a5294a52c6318c62ebd9cf5a4a51ae517bdef7bd6318c631",  // a = b = windows of 17
      "3857fcadd66426b9ccc627f8f65e27f9a7716ff9fffcb7fafffffffdffffffff",  // a = b = 2^128 - 1 mod z
      "48f069b4e21212fc43b387cc6e5d141551461068105e527ddee739c63184210",   // G2 parts: windows of 16
      "dad13d1ea63638fda037644cab478959785c716f916537a6bcd5ad62949c631",   // G2 parts: windows of 17
      "8d51ccce760304d0ec030002760300000000ffffffffffff",                  // G2 parts |x| - 1, |x| - 1, |x| - 1, 0
  };
  std::vector<Scalar> out;
  for (const char* h : hex) out.push_back(scalar_of(oracle::Z(h)));
  return out;
}

// Reference for g1_mul and g2_mul: walks the canonical bits from the top, doubling each time and
// adding p on a one. The accumulator starts as the identity, so the leading zeros only double the
// identity, and both formulas have to cope with it.
template <class P, class Dbl, class Add>
P double_and_add(const P& p, const Scalar& s, Dbl dbl, Add add) {
  auto c = scalar_montgomery_reduce(s);
  P acc{};
  for (int bit = 255; bit >= 0; --bit) {
    acc = dbl(acc);
    if ((c[bit / 64] >> (bit % 64)) & 1) acc = add(acc, p);
  }
  return acc;
}

TEST(ScalarSplit, PartsRecombineWithinBounds) {
  std::mt19937_64 rng(41);
  std::vector<Scalar> ks = edge_scalars();
  for (int i = 0; i < 64; ++i) ks.push_back(rand_scalar(rng));
  // z is x^2 and ax is |x|. These are the radices of the two-part split for G1 and the four-part
  // split for G2.
  oracle::Z z("ac45a4010001a4020000000100000000"), ax("d201000000010000");
  for (const Scalar& s : ks) {
    auto c = scalar_montgomery_reduce(s);
    oracle::Z k = z_of_scalar(s);
    detail::Split2 g = detail::glv_split(c.data());
    oracle::Z a = z_of_limbs(g.a, 2), b = z_of_limbs(g.b, 2), sum;
    mpz_mul(sum.v, b.v, z.v);
    mpz_add(sum.v, sum.v, a.v);
    // The sum alone would also accept a = k and b = 0 for a large k. Together with a < z and b < z
    // below it pins the parts down to quotient and remainder.
    EXPECT_TRUE(sum == k) << k.hex();
    EXPECT_LT(mpz_cmp(a.v, z.v), 0);
    EXPECT_LT(mpz_cmp(b.v, z.v), 0);
    detail::Split4 f = detail::gls_split(c.data());
    oracle::Z acc;
    // Horner evaluation in base |x|, highest part first, rebuilds k = k0 + k1 |x| + k2 |x|^2 + k3
    // |x|^3. Each part must be below |x|, which also makes it fit one 64-bit limb.
    for (int j = 3; j >= 0; --j) {
      mpz_mul(acc.v, acc.v, ax.v);
      oracle::Z part = z_of_limbs(&f.k[j], 1);
      mpz_add(acc.v, acc.v, part.v);
      EXPECT_LT(f.k[j], 0xd201000000010000ULL);
    }
    EXPECT_TRUE(acc == k) << k.hex();
  }
}

TEST(ScalarSplit, SignedDigitsRecombine) {
  // Limb pairs, least significant first. They straddle the digit limit at 16 and 17, fill one or
  // both limbs with ones, and end with z - 1, the largest part the two-way split can produce.
  std::vector<std::array<std::uint64_t, 2>> vals = {
      {0, 0}, {1, 0}, {16, 0}, {17, 0}, {31, 0}, {32, 0}, {~0ULL, 0}, {~0ULL, ~0ULL},
      {0x1084210842108421ULL, 0x0842108421084210ULL}, {0x18c6318c6318c631ULL, 0x8c6318c6318c6318ULL},
      {0x0000000100000000ULL - 1, 0xac45a4010001a402ULL}};
  std::mt19937_64 rng(42);
  for (int i = 0; i < 32; ++i) vals.push_back({rng(), rng()});
  for (const auto& v : vals) {
    // 26 digits of 5 bits cover 130 bits, so a carry out of the 128-bit value still has room. With
    // magnitudes capped at 16, 17 has to become 1 * 32 - 15, and 2^128 - 1 becomes digit 0 = -1
    // and digit 25 = 8, because 2^128 = 8 * 2^125.
    detail::SignedDigit d[26];
    detail::booth_recode<2, 26>(v.data(), d);
    oracle::Z acc, want = z_of_limbs(v.data(), 2);
    for (int i = 25; i >= 0; --i) {
      mpz_mul_2exp(acc.v, acc.v, 5);
      // The bound matters as much as the sum: a digit of 17 could still recombine correctly yet
      // would break the agreed digit range. These are ASSERTs, so the first bad digit ends the
      // test.
      ASSERT_LE(d[i].mag, 16);
      ASSERT_LE(d[i].neg, 1);
      if (d[i].neg)
        mpz_sub_ui(acc.v, acc.v, d[i].mag);
      else
        mpz_add_ui(acc.v, acc.v, d[i].mag);
    }
    EXPECT_TRUE(acc == want) << want.hex();
    // One 64-bit part in 13 digits, as G2 uses them.
    detail::SignedDigit e[13];
    // 13 digits cover 65 bits, one more than the part has. For 2^64 - 1 the digits are -1 at the
    // bottom and 16 at the top, since 2^64 = 16 * 2^60, so the top digit just reaches its limit.
    detail::booth_recode<1, 13>(v.data(), e);
    oracle::Z acc1, want1 = z_of_limbs(v.data(), 1);
    for (int i = 12; i >= 0; --i) {
      mpz_mul_2exp(acc1.v, acc1.v, 5);
      if (e[i].neg)
        mpz_sub_ui(acc1.v, acc1.v, e[i].mag);
      else
        mpz_add_ui(acc1.v, acc1.v, e[i].mag);
    }
    EXPECT_TRUE(acc1 == want1) << want1.hex();
  }
}

TEST(G1, EndomorphismMultiplicationMatchesDoubleAndAdd) {
  ProjectiveG1 g = g1_from_affine(g1_generator());
  // phi = [-x^2] on G1, which the split relies on.
  Scalar lambda = -(x_mod_q() * x_mod_q());
  std::uint64_t bl[6];
  oracle::Z("5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffefffe").to_limbs(bl);
  // beta multiplies only the x coordinate, and the curve equation holds for (beta x, y) because
  // beta^3 = 1. This line and the next ones tie that particular cube root to lambda; the other
  // nontrivial root would belong to a different eigenvalue.
  Fp381 beta = fp_from_canonical({bl[0], bl[1], bl[2], bl[3], bl[4], bl[5]});
  AffineG1 ga = g1_generator();
  EXPECT_TRUE(g1_eq(g1_mul(g, lambda), g1_from_affine(AffineG1{beta * ga.x, ga.y, Choice::from_bit(0)})));
  std::mt19937_64 rng(43);
  Fp381 zs = rand_fp(rng);
  ProjectiveG1 r = g1_mul(g, rand_scalar(rng));
  // Three kinds of base point: Z = 1, a random point rescaled by zs to a fresh representation, and
  // the identity. All three coordinates are scaled alike, so the second is still the point r.
  std::vector<ProjectiveG1> pts = {g, ProjectiveG1{r.x * zs, r.y * zs, r.z * zs}, ProjectiveG1{}};
  std::vector<Scalar> ks = edge_scalars();
  for (int i = 0; i < 12; ++i) ks.push_back(rand_scalar(rng));
  auto dbl = [](const ProjectiveG1& a) { return g1_double(a); };
  auto add = [](const ProjectiveG1& a, const ProjectiveG1& b) { return g1_add(a, b); };
  for (const ProjectiveG1& p : pts)
    for (const Scalar& k : ks) {
      ProjectiveG1 got = g1_mul(p, k), want = double_and_add(p, k, dbl, add);
      // Encoding the affine forms removes the projective scale, so equal points give equal bytes.
      // The identity test is compared as well, so that both sides agree when k reduces to zero or
      // p is the identity.
      EXPECT_EQ(g1_to_compressed(g1_to_affine(got)), g1_to_compressed(g1_to_affine(want))) << k;
      EXPECT_EQ(g1_is_identity(got).to_bool_vartime(), g1_is_identity(want).to_bool_vartime()) << k;
    }
}

TEST(G2, EndomorphismMultiplicationMatchesDoubleAndAdd) {
  ProjectiveG2 g = g2_from_affine(g2_generator());
  // The doubling by squares: same point as an addition, and the identity doubles to exactly (0, 1, 0).
  ProjectiveG2 g3 = g2_triple(g);
  EXPECT_TRUE(g2_eq(g2_double(g3), g2_add(g3, g3)));
  ProjectiveG2 d = g2_double(ProjectiveG2{Fp2::one(), Fp2::one(), Fp2::zero()});
  EXPECT_TRUE(d.x == Fp2::zero() && d.y == Fp2::one() && d.z == Fp2::zero());
  // Applying psi twice multiplies by x^2 on G2. The sign of x disappears in the square, so this
  // checks the relation independently of how the negative parameter is handled.
  EXPECT_TRUE(g2_eq(g2_psi(g2_psi(g)), g2_mul(g, x_mod_q() * x_mod_q())));
  std::mt19937_64 rng(44);
  Fp2 zs = rand_fp2(rng);
  ProjectiveG2 r = g2_mul(g, rand_scalar(rng));
  std::vector<ProjectiveG2> pts = {g, ProjectiveG2{r.x * zs, r.y * zs, r.z * zs}, ProjectiveG2{}};
  std::vector<Scalar> ks = edge_scalars();
  for (int i = 0; i < 6; ++i) ks.push_back(rand_scalar(rng));
  auto dbl = [](const ProjectiveG2& a) { return g2_double(a); };
  auto add = [](const ProjectiveG2& a, const ProjectiveG2& b) { return g2_add(a, b); };
  for (const ProjectiveG2& p : pts)
    for (const Scalar& k : ks) {
      ProjectiveG2 got = g2_mul(p, k), want = double_and_add(p, k, dbl, add);
      EXPECT_EQ(g2_to_compressed(g2_to_affine(got)), g2_to_compressed(g2_to_affine(want))) << k;
      EXPECT_EQ(g2_is_identity(got).to_bool_vartime(), g2_is_identity(want).to_bool_vartime()) << k;
    }
}

// The endomorphism subgroup tests agree with the order test [q]P = O, on subgroup points and on curve
// points outside the subgroup (random x with a square x^3 + b, and such points plus a subgroup point).
template <class P, class Dbl, class Add>
P mul_by_order(const P& p, Dbl dbl, Add add) {
  // The bits come from the integer q and not from a Scalar. As a Scalar q is 0, so g1_mul or
  // g2_mul would return the identity for every point and the test would prove nothing.
  oracle::Z q(kQHex);
  P acc{};
  for (int bit = static_cast<int>(mpz_sizeinbase(q.v, 2)) - 1; bit >= 0; --bit) {
    acc = dbl(acc);
    if (mpz_tstbit(q.v, bit)) acc = add(acc, p);
  }
  return acc;
}
// [|x|]p by double-and-add over the bits of |x|, the reference of the multiplication by x.
template <class P, class Dbl, class Add>
P mul_by_abs_x(const P& p, Dbl dbl, Add add) {
  P acc{};
  // |x| has 64 bits, so bit 63 is its top one. The parameter itself is negative, and callers
  // negate the result before comparing.
  for (int bit = 63; bit >= 0; --bit) {
    acc = dbl(acc);
    if ((0xd201000000010000ULL >> bit) & 1) acc = add(acc, p);
  }
  return acc;
}

TEST(G1, SubgroupTestAgreesWithOrderTest) {
  std::mt19937_64 rng(45);
  auto dbl = [](const ProjectiveG1& a) { return g1_double(a); };
  auto add = [](const ProjectiveG1& a, const ProjectiveG1& b) { return g1_add(a, b); };
  std::vector<AffineG1> pts;
  for (int i = 0; i < 3; ++i) pts.push_back(g1_to_affine(g1_mul(g1_from_affine(g1_generator()), rand_scalar(rng))));
  int outside = 0;
  // Random x values are tried until four have a root of x^3 + 4. Each adds two points, p and
  // pts[0] + p. The sum keeps a component of order q, so a test that merely notices such a
  // component would wrongly accept it.
  while (outside < 4) {
    Fp381 x = rand_fp(rng);
    auto y = fp_sqrt(fp_square(x) * x + Fp381::one() + Fp381::one() + Fp381::one() + Fp381::one());
    if (!y.has_value()) continue;
    AffineG1 p{x, y.value, Choice::from_bit(0)};
    pts.push_back(p);
    pts.push_back(g1_to_affine(g1_add_mixed(g1_from_affine(pts[0]), p)));
    ++outside;
  }
  for (const AffineG1& p : pts) {
    ASSERT_TRUE(g1_is_on_curve(p).to_bool_vartime());
    // Membership is computed by the order test and not assumed from how the point was made, so a
    // random point that happened to lie in the subgroup would not break the test.
    bool in_group = g1_is_identity(mul_by_order(g1_from_affine(p), dbl, add)).to_bool_vartime();
    EXPECT_EQ(g1_is_torsion_free(p).to_bool_vartime(), in_group);
  }
  // Multiplication by x is by the integer, also outside the subgroup and for the identity.
  for (const AffineG1& p : {pts[3], pts[4], g1_identity()}) {
    const ProjectiveG1 base = g1_from_affine(p);
    EXPECT_TRUE(g1_eq(g1_mul_by_x(base), g1_neg(mul_by_abs_x(base, dbl, add))));
  }
}

TEST(G2, SubgroupTestAgreesWithOrderTest) {
  std::mt19937_64 rng(46);
  auto dbl = [](const ProjectiveG2& a) { return g2_double(a); };
  auto add = [](const ProjectiveG2& a, const ProjectiveG2& b) { return g2_add(a, b); };
  Fp381 four = Fp381::one() + Fp381::one() + Fp381::one() + Fp381::one();
  std::vector<AffineG2> pts;
  for (int i = 0; i < 2; ++i) pts.push_back(g2_to_affine(g2_mul(g2_from_affine(g2_generator()), rand_scalar(rng))));
  int outside = 0;
  while (outside < 3) {
    Fp2 x = rand_fp2(rng);
    auto y = fp2_sqrt(fp2_square(x) * x + Fp2{four, four});
    if (!y.has_value()) continue;
    AffineG2 p{x, y.value, Choice::from_bit(0)};
    pts.push_back(p);
    pts.push_back(g2_to_affine(g2_add_mixed(g2_from_affine(pts[0]), p)));
    ++outside;
  }
  for (const AffineG2& p : pts) {
    ASSERT_TRUE(g2_is_on_curve(p).to_bool_vartime());
    bool in_group = g2_is_identity(mul_by_order(g2_from_affine(p), dbl, add)).to_bool_vartime();
    EXPECT_EQ(g2_is_torsion_free(p).to_bool_vartime(), in_group);
  }
  // Multiplication by x is by the integer, also outside the subgroup and for the identity.
  for (const AffineG2& p : {pts[2], pts[3], g2_identity()}) {
    const ProjectiveG2 base = g2_from_affine(p);
    EXPECT_TRUE(g2_eq(g2_mul_by_x(base), g2_neg(mul_by_abs_x(base, dbl, add))));
  }
}


// ---- G2 decompression against its earlier construction: the square root by two Fp2 exponentiations
// and the subgroup test by multiplication with the order ----

template <class P, class Dbl, class Add>
P mul_by_int(const P& p, const char* hex, Dbl dbl, Add add) {
  // Takes any nonnegative integer, also one far longer than q, since nothing is reduced. Twist
  // points outside G2 need this because reducing the multiplier mod q would change the result.
  oracle::Z k(hex);
  P acc{};
  for (int bit = static_cast<int>(mpz_sizeinbase(k.v, 2)) - 1; bit >= 0; --bit) {
    acc = dbl(acc);
    if (mpz_tstbit(k.v, bit)) acc = add(acc, p);
  }
  return acc;
}
ProjectiveG2 g2_dbl_fn(const ProjectiveG2& a) { return g2_double(a); }
ProjectiveG2 g2_add_fn(const ProjectiveG2& a, const ProjectiveG2& b) { return g2_add(a, b); }
bool g2_in_subgroup_by_order(const AffineG2& p) {
  return g2_is_identity(mul_by_order(g2_from_affine(p), g2_dbl_fn, g2_add_fn)).to_bool_vartime();
}

// Square-and-multiply from the top bit of e. The result starts at one, so e = 0 gives one for any
// a.
Fp2 fp2_pow_z(const Fp2& a, const oracle::Z& e) {
  Fp2 acc = Fp2::one();
  for (long i = static_cast<long>(mpz_sizeinbase(e.v, 2)) - 1; i >= 0; --i) {
    acc = fp2_square(acc);
    if (mpz_tstbit(e.v, i)) acc = acc * a;
  }
  return acc;
}
// a^((p-3)/4) = a1; alpha = a1^2 a; x0 = a1 a; the root is u x0 for alpha = -1, else
// (1 + alpha)^((p-1)/2) x0.
std::optional<Fp2> fp2_sqrt_reference(const Fp2& a) {
  // p leaves remainder 3 when divided by 4, so both exponents are exact: e1 = (p - 3) / 4 and e2 =
  // (p - 1) / 2.
  oracle::Z p(kPHex), e1, e2;
  mpz_sub_ui(e1.v, p.v, 3);
  mpz_fdiv_q_2exp(e1.v, e1.v, 2);
  mpz_sub_ui(e2.v, p.v, 1);
  mpz_fdiv_q_2exp(e2.v, e2.v, 1);
  Fp2 a1 = fp2_pow_z(a, e1);
  Fp2 alpha = fp2_square(a1) * a, x0 = a1 * a;
  // Fp2{-x0.c1, x0.c0} is u * x0, because u^2 = -1. This branch is needed because for alpha = -1
  // the base 1 + alpha is zero and the other formula would return zero.
  Fp2 s = alpha == -Fp2::one() ? Fp2{-x0.c1, x0.c0} : fp2_pow_z(alpha + Fp2::one(), e2) * x0;
  // The formula produces some value for non-squares too, so squaring it back is what decides
  // whether a root exists. For a = 0 the candidate is 0 and passes.
  if (!(fp2_square(s) == a)) return std::nullopt;
  return s;
}

const Fp2 kTwistB{fp_from_canonical({4, 0, 0, 0, 0, 0}), fp_from_canonical({4, 0, 0, 0, 0, 0})};

std::optional<AffineG2> g2_decompress_reference(const G2Compressed& b) {
  bool compressed = (b[0] >> 7) & 1, infinity = (b[0] >> 6) & 1, sort = (b[0] >> 5) & 1;
  FpBytes c1b, c0b;
  std::copy(b.begin(), b.begin() + 48, c1b.begin());
  std::copy(b.begin() + 48, b.end(), c0b.begin());
  // The flags share byte 0 with the top of x.c1 and are cleared first; otherwise any compressed
  // encoding would look like a coefficient above p.
  c1b[0] &= 0x1f;
  auto c1 = fp_from_bytes(c1b), c0 = fp_from_bytes(c0b);
  // The format is judged before the infinity flag is looked at, so an identity without the
  // compression flag or with an unreduced coefficient is refused as well.
  if (!compressed || !c1.has_value() || !c0.has_value()) return std::nullopt;
  Fp2 x{c0.value, c1.value};
  if (infinity) {
    if (sort || !fp2_is_zero(x).to_bool_vartime()) return std::nullopt;
    return g2_identity();
  }
  auto y = fp2_sqrt_reference(fp2_square(x) * x + kTwistB);
  if (!y) return std::nullopt;
  // The two roots are negatives of each other and the sort bit names the lexicographically larger
  // one. Whichever root the reference finds is kept or negated to match, so its own choice of sign
  // does not matter.
  Fp2 yv = fp2_lexicographically_largest(*y).to_bool_vartime() == sort ? *y : -*y;
  AffineG2 pt{x, yv, Choice::from_bit(0)};
  // The costly order test comes last, after the point is known to be on the curve, and turns a
  // valid y into a rejection when the point is outside G2.
  if (!g2_in_subgroup_by_order(pt)) return std::nullopt;
  return pt;
}

// A point of E'(Fp2) from a random x, with no cofactor clearing.
AffineG2 twist_point(std::mt19937_64& rng) {
  // Draws x until x^3 + b is a square, so the loop has no fixed bound but ends after a few tries
  // in practice. Membership in G2 is not tested here.
  for (;;) {
    Fp2 x = rand_fp2(rng);
    auto y = fp2_sqrt(fp2_square(x) * x + kTwistB);
    if (y.has_value()) return AffineG2{x, y.value, Choice::from_bit(0)};
  }
}
// [#E' / k^2] of a twist point: its order divides 13^2 or 23^2 (the small primes of the cofactor).
const char* kTwistOrderOver169 =
    "4005449cda731a7136c440a0c65b728ba1c1fa6b6708356f3b9bdc84396cab33907d71557a7d33677f5d45f7cedb8cfdac10ff1f"
    "c5b48d6461e907737d78e96568f2d18c750b4b3ca5c33c3fd8ff8a70629888281914529f4e3380941cfdd";
const char* kTwistOrderOver529 =
    "1473e413236dd889cb5381880d0a576821c578a6e8c7952f26668aaed6d2623f6a2afa96b5e43f5d126da598b99dbb518655c33a"
    "8b236b990d5fbd2d9b42b21fe9e0346d3c23104b06fb96e09de2555c861790a3cc012b5540aa5804bb595";
AffineG2 small_order_point(std::mt19937_64& rng, const char* cofactor_hex) {
  for (;;) {
    // Multiplying by the group order divided by a small prime squared leaves only the part whose
    // order divides that square. The result may be the identity, which would be useless as a test
    // point, so another start is drawn.
    ProjectiveG2 t = mul_by_int(g2_from_affine(twist_point(rng)), cofactor_hex, g2_dbl_fn, g2_add_fn);
    if (!g2_is_identity(t).to_bool_vartime()) return g2_to_affine(t);
  }
}

// Points in G2, off it with a large order, and off it by a small-order part only (G + T, and T itself:
// an order-13 T meets the additions' exceptional case inside the test).
std::vector<AffineG2> g2_membership_points() {
  std::mt19937_64 rng(2113);
  // Callers count on this layout: indices 0 to 4 are in G2, 5 to 8 are random twist points, 9 to
  // 11 hold T, G + T and G - T for the prime 13, and 12 to 14 the same for 23.
  std::vector<AffineG2> pts = {g2_generator(), g2_affine_neg(g2_generator())};
  for (int i = 0; i < 3; ++i) pts.push_back(g2_to_affine(g2_mul(g2_from_affine(g2_generator()), rand_scalar(rng))));
  for (int i = 0; i < 4; ++i) pts.push_back(twist_point(rng));
  for (const char* cof : {kTwistOrderOver169, kTwistOrderOver529}) {
    AffineG2 t = small_order_point(rng, cof);
    pts.push_back(t);
    pts.push_back(g2_to_affine(g2_add_mixed(g2_from_affine(pts[2]), t)));
    pts.push_back(g2_to_affine(g2_add_mixed(g2_from_affine(pts[3]), g2_affine_neg(t))));
  }
  // 13 T for a T of order 169, when the group has one; else another order-13 point.
  AffineG2 t13 = g2_to_affine(mul_by_int(g2_from_affine(pts[9]), "d", g2_dbl_fn, g2_add_fn));
  if (!t13.infinity.to_bool_vartime()) pts.push_back(t13);
  return pts;
}

TEST(G2, PsiSubgroupTestAgreesWithOrderTestOnSmallOrderParts) {
  int in = 0, out = 0;
  for (const AffineG2& p : g2_membership_points()) {
    ASSERT_TRUE(g2_is_on_curve(p).to_bool_vartime());
    bool by_order = g2_in_subgroup_by_order(p);
    EXPECT_EQ(g2_is_torsion_free(p).to_bool_vartime(), by_order);
    // The earlier form of the test, kept as API: psi(P) == [x]P on projective coordinates.
    ProjectiveG2 pp = g2_from_affine(p);
    // This must match the order test in both directions: equality for members and inequality for
    // the others, including points whose part outside G2 has only a small order.
    EXPECT_EQ(g2_eq(g2_psi(pp), g2_mul_by_x(pp)), by_order);
    (by_order ? in : out)++;
  }
  // The generator, its negative and three multiples are the 5 members. Outside are four random
  // twist points and three for each small prime, 4 + 6 = 10, plus one more when 13 T is not the
  // identity.
  EXPECT_EQ(in, 5);
  EXPECT_GE(out, 10);
}

TEST(G2Encoding, DecompressionAgreesWithEarlierConstruction) {
  std::vector<G2Compressed> encodings;
  auto with_flags = [&](G2Compressed b) {
    // f runs through the eight settings of the top three bits while the low five bits stay as they
    // are. For example f = 4 is compressed with the sort flag clear, f = 5 adds the sort flag and
    // f = 6 marks infinity.
    for (int f = 0; f < 8; ++f) {
      b[0] = static_cast<std::uint8_t>((b[0] & 0x1f) | (f << 5));
      encodings.push_back(b);
    }
  };
  for (const AffineG2& p : g2_membership_points()) {
    G2Compressed b = g2_to_compressed(p);
    with_flags(b);
    b[95] ^= 1;  // another x, square radicand or not
    with_flags(b);
  }
  // Among its eight flag settings is the byte 0xc0 followed by zeros, the only valid identity in
  // the list.
  with_flags(G2Compressed{});  // x = 0: y^2 = 4(1 + u)
  auto praw = hexv(kPHex);
  G2Compressed c1p = g2_to_compressed(g2_generator()), c0p = c1p, c1big = c1p, c0max = c1p;
  std::copy(praw.begin(), praw.end(), c1p.begin());  // x.c1 = p
  std::copy(praw.begin(), praw.end(), c0p.begin() + 48);  // x.c0 = p
  std::fill(c1big.begin(), c1big.begin() + 48, 0xff);  // x.c1 = 2^381 - 1 under the flags
  std::fill(c0max.begin() + 48, c0max.end(), 0xff);  // x.c0 = 2^384 - 1
  for (const G2Compressed& b : {c1p, c0p, c1big, c0max}) with_flags(b);
  G2Compressed idx{};
  idx[95] = 1;  // infinity with x != 0
  with_flags(idx);
  // The nonzero byte moves from x.c0 to x.c1, so a decoder that tests only one coefficient under
  // the infinity flag is caught.
  idx[95] = 0;
  idx[1] = 1;
  with_flags(idx);

  int accepted = 0;
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    auto ref = g2_decompress_reference(encodings[i]);
    auto got = g2_from_compressed(encodings[i]);
    // Both decoders must agree on acceptance before any value is compared; the ASSERT stops at the
    // first encoding where only one of them has a point.
    ASSERT_EQ(got.has_value(), ref.has_value()) << i;
    if (ref) {
      EXPECT_TRUE(g2_ct_eq(got.value, *ref).to_bool_vartime()) << i;
      ++accepted;
    }
  }
  // 5 points in G2 with both sort flags, the identity once.
  EXPECT_EQ(accepted, 11);
}

TEST(Fp2, SquareRootAgreesWithEarlierConstruction) {
  std::mt19937_64 rng(2114);
  std::vector<Fp2> as = {Fp2::zero(), Fp2::one(), -Fp2::one(), Fp2{Fp381::zero(), Fp381::one()},
                         Fp2{fp_max(), Fp381::zero()}, Fp2{Fp381::zero(), fp_max()}};
  // Each round adds a random element, which may or may not be a square, a certain square, and
  // three elements of Fp. The last two are a square of Fp and its negative; the negative still has
  // a root in Fp2, namely u times the root in Fp.
  for (int i = 0; i < 12; ++i) {
    Fp2 r = rand_fp2(rng);
    as.push_back(r);
    as.push_back(fp2_square(r));
    as.push_back(Fp2{r.c0, Fp381::zero()});  // a1 = 0: a0 or -a0 is a square in Fp
    as.push_back(Fp2{fp_square(r.c0), Fp381::zero()});
    as.push_back(Fp2{-fp_square(r.c0), Fp381::zero()});
  }
  for (std::size_t i = 0; i < as.size(); ++i) {
    auto ref = fp2_sqrt_reference(as[i]);
    auto got = fp2_sqrt(as[i]);
    ASSERT_EQ(got.has_value(), ref.has_value()) << i;
    if (ref) {
      EXPECT_TRUE(fp2_square(got.value) == as[i]) << i;
      // A nonzero square has two roots, r and -r, and the two methods may pick different ones, so
      // either sign is accepted.
      EXPECT_TRUE(got.value == *ref || got.value == -*ref) << i;
    }
  }
}
}  // namespace
