/*
 * Checks curve points, and hashing to them, on both curves by setting each fast path against a
 * slower or independent one. Random points go through encoding, addition, doubling and the
 * endomorphism, and are mostly compared in affine form, since one point has many Jacobian triples.
 * Where raw coordinates are compared instead, the test pins which operand or which form of the
 * identity a routine returns. The hash tests start from golden vectors, then set the
 * secret-message hash against the table one and count the map branches met on the way.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "marso_curves/hashtocurve.hpp"
#include "support.hpp"

using namespace marso_curves;
using namespace marso_test;

namespace {

// The fixture holds no state. It lets each typed test body be compiled and run once per curve,
// with TypeParam as the curve.
template <class C>
class CurveTest : public ::testing::Test {};
using Curves = ::testing::Types<MoraviCurve, SornaCurve>;
TYPED_TEST_SUITE(CurveTest, Curves);

// An encoding is x in little-endian bytes, with bit 7 of byte 31 choosing between the two values
// of y. Canonical x stays below 2^255, so that bit is free, and toggling it has to decode to the
// negated point.
TYPED_TEST(CurveTest, EncodingRoundTripsAndIsUnique) {
  using C = TypeParam;
  using A = AffinePoint<C>;
  // Identity: 32 zero bytes, decodes present; with the sign bit it is refused.
  EXPECT_EQ(A{}.to_bytes(), Bytes32{});
  auto id = A::from_bytes(Bytes32{});
  ASSERT_TRUE(id.has_value_vartime());
  EXPECT_TRUE(id.value.is_identity_vartime());
  // The identity is its own negative, so a set sign bit over x = 0 would be a second spelling of
  // it. Refusing that keeps encodings unique.
  Bytes32 neg_zero{};
  neg_zero[31] = 0x80;
  EXPECT_FALSE(A::from_bytes(neg_zero).has_value_vartime());
  for (int i = 0; i < 50; ++i) {
    const A p = aff(random_point<C>());
    const Bytes32 enc = p.to_bytes();
    auto d = A::from_bytes(enc);
    ASSERT_TRUE(d.has_value_vartime());
    ASSERT_EQ(d.value, p);
    Bytes32 flipped = enc;
    flipped[31] ^= 0x80;
    auto n = A::from_bytes(flipped);
    ASSERT_TRUE(n.has_value_vartime());
    ASSERT_EQ(n.value, -p);
    // x + modulus (a non-canonical x with the same residue) is refused.
    Z xm = canon(p.x) + modulus<typename C::Base>();
    // The sum can reach 256 bits, and its top bit would then fall on the sign bit. The case is
    // tried only when x + m fits the 255 bits left for x.
    if (mpz_sizeinbase(xm.raw(), 2) <= 255) {
      Bytes32 alt{};
      Limbs l = xm.limbs();
      // Byte b comes from limb b / 8 at bit offset 8 * (b % 8), so byte 9 is bits 8 to 15 of limb
      // 1.
      for (int b = 0; b < 32; ++b) alt[b] = static_cast<std::uint8_t>(l[b / 8] >> (8 * (b % 8)));
      // The sign bit is copied from the good encoding, which leaves the range of x as the one
      // reason for a refusal.
      alt[31] |= enc[31] & 0x80;
      ASSERT_FALSE(A::from_bytes(alt).has_value_vartime());
    }
    ASSERT_TRUE(p.is_on_curve().to_bool_vartime());
  }
}

TYPED_TEST(CurveTest, DecodingRefusesMalformedInput) {
  using C = TypeParam;
  using F = typename C::Base;
  using A = AffinePoint<C>;
  // Writes a value below 2^256 low byte first and does not reduce it, so values at or above the
  // modulus reach the decoder as they are.
  auto bytes_of = [](const Z& z) {
    Bytes32 b{};
    Limbs l = z.limbs();
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(l[i / 8] >> (8 * (i % 8)));
    return b;
  };
  const Z m = modulus<F>();
  // These are the residues 0 and 1 written a second way. A decoder that reduced first would take m
  // for the identity.
  EXPECT_FALSE(A::from_bytes(bytes_of(m)).has_value_vartime());
  EXPECT_FALSE(A::from_bytes(bytes_of(m + Z::from_u64(1))).has_value_vartime());
  // With the sign bit set aside, all ones is 2^255 - 1, still above a modulus that lies just over
  // 2^254.
  Bytes32 ff;
  ff.fill(0xff);
  EXPECT_FALSE(A::from_bytes(ff).has_value_vartime());
  int nonsquares = 0;
  for (std::uint64_t x = 1; x < 40; ++x) {
    const F fx = F::from_u64(x);
    // A canonical x decodes exactly when x^3 + b has a square root, so the table root predicts the
    // outcome for each x.
    const bool square = table_sqrt_of(fx.square() * fx + C::b()).has_value_vartime();
    auto d = A::from_bytes(bytes_of(Z::from_u64(x)));
    ASSERT_EQ(d.has_value_vartime(), square) << x;
    nonsquares += !square;
  }
  // Without a non-square among the 39 values of x, the refusal of an x that is on no point would
  // go untested.
  EXPECT_GT(nonsquares, 0);
}

TYPED_TEST(CurveTest, GroupLawMatchesAffineReference) {
  using C = TypeParam;
  using P = JacobianPoint<C>;
  for (int i = 0; i < 30; ++i) {
    const P a = random_point<C>(), b = random_point<C>();
    // The affine reference is compared with four forms in turn: Jacobian plus Jacobian, Jacobian
    // plus affine, doubling, and subtraction.
    ASSERT_EQ(aff(a + b), ref_add(aff(a), aff(b)));
    ASSERT_EQ(aff(a + aff(b)), ref_add(aff(a), aff(b)));
    ASSERT_EQ(aff(a.dbl()), ref_add(aff(a), aff(a)));
    ASSERT_EQ(aff(a - b), ref_add(aff(a), -aff(b)));
  }
  const P a = random_point<C>();
  // Since x = X / Z^2 and y = Y / Z^3, scaling Z by 2 means scaling X by 4 and Y by 8. The limbs
  // of a and a2 differ, so equality shows only after cross-multiplying. An addition that missed it
  // would run the general formula with an x difference of zero.
  const P a2{a.x * C::Base::from_u64(4), a.y * C::Base::from_u64(8), a.z * C::Base::from_u64(2)};  // same point, other Z
  const P d = a + a2;
  EXPECT_EQ(d.x, a.dbl().x);  // doubling of the left operand's own coordinates
  EXPECT_EQ(d.z, a.dbl().z);
  EXPECT_TRUE((a + (-a)).is_identity_vartime());
  // X has to be cleared as well, which asks more than Z = 0.
  EXPECT_EQ((a + (-a)).x, typename C::Base{});
  EXPECT_TRUE((a - a).is_identity_vartime());
  EXPECT_TRUE((a + (-aff(a))).is_identity_vartime());
  // Identity operands, including identities with nonzero X and Y.
  const P id57{C::Base::from_u64(5), C::Base::from_u64(7), {}};
  // The distinct values 5, 7, 9 and 11 tell which operand came back. An identity on the left
  // returns the right operand untouched, even when that is an identity too, so id57 + id911 keeps
  // X = 9.
  const P id911{C::Base::from_u64(9), C::Base::from_u64(11), {}};
  EXPECT_EQ((id57 + a).x, a.x);
  EXPECT_EQ((a + id57).y, a.y);
  EXPECT_EQ((id57 + id911).x, id911.x);
  // An affine operand that is passed through gets Z = 1. The affine identity has no Z of its own
  // and must come out with Z = 0 instead.
  EXPECT_EQ((id57 + aff(a)).z, C::Base::one());
  EXPECT_TRUE((id57 + AffinePoint<C>{}).z.is_zero().to_bool_vartime());
  EXPECT_EQ((a + AffinePoint<C>{}).x, a.x);
  EXPECT_EQ(aff(a + aff(a)), aff(a.dbl()));
  // Doubling differs from addition here: the 5 in X is cleared, not passed through.
  EXPECT_TRUE(id57.dbl().x.is_zero().to_bool_vartime());
  // Two points with the same y take the general path.
  const auto aa = aff(a);
  // beta is a cube root of unity, so (beta x)^3 = x^3 and the new point lies on the curve with the
  // same y. An addition that took equal y for equal points would double here by mistake.
  const AffinePoint<C> rot{aa.x * C::beta(), aa.y};
  EXPECT_EQ(aff(a + rot.to_projective()), ref_add(aa, rot));
  // (3, 0, 5) doubles to (729, -19683, 0).
  const P odd{C::Base::from_u64(3), {}, C::Base::from_u64(5)};
  // Y = 0 with Z nonzero is not an identity, so the plain formula runs: 3 * 3^2 = 27, X = 27^2 =
  // 729, Y = 27 * (0 - 729) = -19683 and Z = 2 * 0 * 5 = 0. A shortcut that cleared everything
  // whenever Y is zero would fail.
  const P od = odd.dbl();
  EXPECT_EQ(od.x, C::Base::from_u64(729));
  EXPECT_EQ(od.y, -C::Base::from_u64(19683));
  EXPECT_TRUE(od.z.is_zero().to_bool_vartime());
}

// The masked additions give the branching ones' group elements in every case: distinct points,
// equal points in other coordinates (doubling), inverses, and identity operands with junk X and Y.
TYPED_TEST(CurveTest, ConstantTimeAdditionsCoverEveryCase) {
  using C = TypeParam;
  using P = JacobianPoint<C>;
  using F = typename C::Base;
  // Compares group elements, not coordinates: two identities match whatever X and Y they carry,
  // and an identity does not match a finite point.
  const auto same = [](const P& x, const P& y) {
    return x.is_identity_vartime() ? y.is_identity_vartime() : !y.is_identity_vartime() && aff(x) == aff(y);
  };
  const P a = random_point<C>(), b = random_point<C>();
  const P a2{a.x * F::from_u64(4), a.y * F::from_u64(8), a.z * F::from_u64(2)};
  const P id57{F::from_u64(5), F::from_u64(7), {}};
  const struct {
    const char* name;
    P p, q;
  } cases[] = {{"distinct", a, b}, {"equal", a, a},          {"equal, other Z", a, a2}, {"inverse", a, -a2},
               {"identity left", id57, b}, {"identity right", a, id57}, {"both identity", id57, P{}}};
  for (const auto& c : cases) {
    const P full = point_add_ct(c.p, c.q);
    EXPECT_TRUE(same(full, point_add(c.p, c.q))) << c.name;
    // An identity result must also have X and Y cleared, so that no leftover such as the 5 and 7
    // of id57 comes out of the masked selection.
    if (full.is_identity_vartime()) {
      EXPECT_TRUE(full.x.is_zero().to_bool_vartime() && full.y.is_zero().to_bool_vartime()) << c.name;
    }
    // Affine form cannot carry junk beside Z = 0, so the identity is passed as the default affine
    // point and has to be recognised by its coordinates.
    const AffinePoint<C> qa = c.q.is_identity_vartime() ? AffinePoint<C>{} : aff(c.q);
    EXPECT_TRUE(same(point_add_mixed_ct(c.p, qa), point_add_mixed(c.p, qa))) << c.name;
  }
  EXPECT_TRUE(same(point_add_mixed_ct(a, aff(a)), a.dbl()));
  EXPECT_TRUE(point_add_mixed_ct(a, -aff(a)).is_identity_vartime());
}

// The isogenous curve's masked addition gives iso_point_add's points in every case, junk identities included.
TYPED_TEST(CurveTest, ConstantTimeIsoAdditionCoversEveryCase) {
  using C = TypeParam;
  using F = typename C::Base;
  using P = IsoPoint<C>;
  // The constants are Montgomery limbs already, so from_mont takes them without conversion. Theta
  // and Z belong together and must come from the same curve.
  const F theta = F::from_mont(std::is_same_v<C, MoraviCurve> ? detail::moravi_iso_theta : detail::sorna_iso_theta);
  const F zc = F::from_mont(std::is_same_v<C, MoraviCurve> ? detail::moravi_iso_z : detail::sorna_iso_z);
  const auto same = [](const P& x, const P& y) {
    // Identities are settled first. Against an all-zero triple both cross products below would
    // read 0 = 0 and match any point.
    if (x.z.is_zero().to_bool_vartime() || y.z.is_zero().to_bool_vartime())
      return x.z.is_zero().to_bool_vartime() == y.z.is_zero().to_bool_vartime();
    const F x2 = x.z.square(), y2 = y.z.square();
    // Compares X / Z^2 and Y / Z^3 without inverting. For a and a2, with Z = z and 2z, the first
    // test reads X * 4z^2 == 4X * z^2.
    return x.x * y2 == y.x * x2 && x.y * y2 * y.z == y.y * x2 * x.z;
  };
  const P a = map_to_curve_simple_swu<C>(random_field<F>(), theta, zc);
  const P b = map_to_curve_simple_swu<C>(random_field<F>(), theta, zc);
  const P a2{a.x * F::from_u64(4), a.y * F::from_u64(8), a.z * F::from_u64(2)};
  const P neg_a2{a2.x, -a2.y, a2.z};
  const P id57{F::from_u64(5), F::from_u64(7), {}};
  const struct {
    const char* name;
    P p, q;
  } cases[] = {{"distinct", a, b}, {"equal", a, a},          {"equal, other Z", a, a2}, {"inverse", a, neg_a2},
               {"identity left", id57, b}, {"identity right", a, id57}, {"both identity", id57, P{}}};
  for (const auto& c : cases) {
    const P want = iso_point_add<C>(c.p, c.q);
    const P got = iso_point_add_ct<C>(c.p, c.q);
    EXPECT_TRUE(same(got, want)) << c.name;
    // Both sums also go through the isogeny, so a result that is an identity has to stay usable as
    // input to iso_map.
    EXPECT_EQ(aff(iso_map<C>(got)), aff(iso_map<C>(want))) << c.name;
  }
  // Doubling must not hand back its input, and this also shows that the comparison is able to say
  // no.
  EXPECT_FALSE(same(iso_point_add_ct<C>(a, a), a));
}

TYPED_TEST(CurveTest, ConversionsAndEndomorphism) {
  using C = TypeParam;
  using F = typename C::Base;
  const auto p = random_point<C>();
  const auto a = aff(p);
  EXPECT_TRUE(to_affine_vartime(JacobianPoint<C>{F::from_u64(3), F::from_u64(4), {}}).is_identity_vartime());
  EXPECT_EQ(a.to_projective().z, F::one());
  EXPECT_TRUE(AffinePoint<C>{}.to_projective().z.is_zero().to_bool_vartime());
  // The default pair (0, 0) has no coordinates to give. The pair (0, 1) is off the curve and is
  // still accepted, so this call does not test the curve equation.
  EXPECT_FALSE(point_affine_coordinates(AffinePoint<C>{}).has_value_vartime());
  EXPECT_TRUE(point_affine_coordinates(AffinePoint<C>{{}, F::one()}).has_value_vartime());
  // (0, 0) does not satisfy y^2 = x^3 + b, yet it stands for the identity, so the curve check
  // accepts it as a special case.
  EXPECT_TRUE(AffinePoint<C>{}.is_on_curve().to_bool_vartime());
  EXPECT_FALSE((AffinePoint<C>{{}, F::one()}).is_on_curve().to_bool_vartime());
  // Endomorphism: three applications give the point back; it equals [lambda]P.
  EXPECT_EQ(aff(endomorphism(endomorphism(endomorphism(p)))), a);
  // Each curve's scalar field is the other one's base field, so scalars modulo Fp's modulus mean
  // Sorna. Lambda is a cube root of unity modulo the group order, and the other curve's value
  // would not match the endomorphism.
  const auto lambda = C::Scalar::from_limbs(C::Scalar::kModulus == Fp::kModulus ? detail::sorna_lambda : detail::moravi_lambda);
  EXPECT_EQ(aff(endomorphism(p)), aff(naive_mul(p, lambda)));
  // Homogeneous coordinates have x = X / Z where Jacobian ones have X / Z^2, hence a single
  // inverse of Z in the check.
  const auto h = jacobian_to_homogeneous(p);
  EXPECT_EQ(h.x * *h.z.invert_vartime(), a.x);
  EXPECT_EQ(aff(homogeneous_to_jacobian(h)), a);
  // The identity (1, 1, 0) must become exactly (0, 1, 0), so its old X does not survive the
  // conversion.
  const auto hid = jacobian_to_homogeneous(JacobianPoint<C>{F::one(), F::one(), {}});
  EXPECT_TRUE(hid.x.is_zero().to_bool_vartime() && hid.z.is_zero().to_bool_vartime());
  EXPECT_EQ(hid.y, F::one());
  EXPECT_EQ(AffinePoint<C>{}.to_string(), "Infinity");
  EXPECT_EQ(a.to_string(), "(" + a.x.to_hex() + ", " + a.y.to_hex() + ")");
}

TEST(Moravi, GeneratorEncoding) {
  const auto g = moravi_generator();
  EXPECT_EQ(g.x, -Fp::one());
  EXPECT_EQ(g.y, Fp::from_u64(2));
  // The encoding equals the plain bytes of x = -1, so the sign bit is clear for y = 2. The point
  // fits the equation with b = 5: 2^2 = (-1)^3 + 5.
  EXPECT_EQ(moravi_point_to_affine(g).to_bytes(), (-Fp::one()).to_bytes());
  EXPECT_TRUE(moravi_point_to_affine(g).is_on_curve().to_bool_vartime());
  const SornaPoint s{-Fq::one(), Fq::from_u64(2), Fq::one()};
  EXPECT_EQ(sorna_point_to_affine(sorna_endomorphism(s)), (SornaAffine{-SornaCurve::beta(), Fq::from_u64(2)}));
}

// Two affine inputs give a Jacobian sum. No Z marks an identity operand here, and equal or
// opposite points have an x difference of zero, so each of these cases needs handling apart from
// the general formula.
TEST(SornaAffineAdd, EdgeCases) {
  const SornaAffine p = aff(random_point<SornaCurve>()), q = aff(random_point<SornaCurve>());
  EXPECT_EQ(aff(sorna_affine_add(p, q)), ref_add(p, q));
  EXPECT_EQ(sorna_affine_add(SornaAffine{}, p).z, Fq::one());
  EXPECT_EQ(sorna_affine_add(p, SornaAffine{}).x, p.x);
  EXPECT_TRUE(sorna_affine_add(SornaAffine{}, SornaAffine{}).is_identity_vartime());
  EXPECT_EQ(aff(sorna_affine_add(p, p)), aff(p.to_projective().dbl()));
  EXPECT_TRUE(sorna_affine_add(p, -p).is_identity_vartime());
  // Negating zero has to give zero limbs and not the modulus, or the result would no longer be the
  // identity pair.
  EXPECT_TRUE((-SornaAffine{}).y.l == Limbs{});
}

// One golden vector. The prefix and message are raw bytes written as hex, and the encoding is
// compared as lower-case text. A curve name other than "moravi" is hashed on Sorna.
struct Vector {
  const char* curve;
  const char* prefix;
  const char* msg;
  const char* encoding;
};
const Vector kVectors[] = {
#include "h2c_vectors.inc"
};

// Reads two digits at a time, so "5a01" gives 0x5a, 0x01 and an empty string gives no bytes. The
// test of s[i] comes first, which keeps s[i + 1] from being read past the terminator; a lone last
// digit is dropped.
std::vector<std::uint8_t> unhex(const char* s) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s + i, 2), nullptr, 16)));
  return out;
}
std::string hex(const Bytes32& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

TEST(HashToCurve, GoldenVectorsFromIndependentScript) {
  for (const auto& v : kVectors) {
    const auto prefix = unhex(v.prefix);
    const auto msg = unhex(v.msg);
    Bytes32 enc;
    if (std::string(v.curve) == "moravi") {
      const MoraviHasher h(prefix);
      const auto p = moravi_hasher_call(h, msg);
      ASSERT_TRUE(aff(p).is_on_curve().to_bool_vartime());
      enc = aff(p).to_bytes();
    } else {
      const SornaHasher h(prefix);
      enc = aff(sorna_hasher_call(h, msg)).to_bytes();
    }
    EXPECT_EQ(hex(enc), v.encoding) << v.curve << " " << v.prefix << " " << v.msg;
  }
}

// Whether the simplified SWU map of u takes x1 (g(x1) a square) rather than Z u^2 x1.
template <class C>
bool takes_x1(const typename C::Base& u) {
  using F = typename C::Base;
  const bool moravi = std::is_same_v<C, MoraviCurve>;
  const F a = C::iso_a(), b = F::from_mont(moravi ? detail::moravi_iso_b : detail::sorna_iso_b);
  const F z_u2 = F::from_mont(moravi ? detail::moravi_iso_z : detail::sorna_iso_z) * u.square();
  const F ta = z_u2.square() + z_u2;
  // This is x1 = b (1 + ta) / (-a ta) with ta = (Z u^2)^2 + Z u^2. The caller must not pass u = 0,
  // which makes ta zero and leaves no inverse to dereference.
  const F x1 = b * (ta + F::one()) * *(a * -ta).invert_vartime();
  return table_sqrt(sqrt_tables_for<F>(), (x1.square() + a) * x1 + b).first.to_bool_vartime();
}

// The hash for secret messages gives the same points as the table one: the golden vectors, and short messages
// until each pair of the two maps' branches has been met on both curves.
template <class C>
void expect_secret_hash_matches(std::string_view prefix) {
  const CurveHasher<C> h(prefix);
  // Counts messages by branch pair, at index 2 * (u0 takes x1) + (u1 takes x1): 3 when both do, 2
  // when only u0 does. The loop runs at least 64 messages and goes on while a slot is still 0.
  std::array<int, 4> met{};
  for (std::uint32_t i = 0; i < 64 || std::count(met.begin(), met.end(), 0) > 0; ++i) {
    // Bounds the search, which would not end if one of the pairs could not be reached.
    ASSERT_LT(i, 2000u) << "a branch pair never met";
    // The first two bytes carry i, so no message repeats below the bound: i = 300 gives 2c 01 5a
    // 00.
    const std::array<std::uint8_t, 4> msg{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x5a,
                                          static_cast<std::uint8_t>(i % 3)};
    // The field elements are derived again from the same curve id, prefix and message, so the
    // branches counted are those of the hash under test.
    const auto [u0, u1] = hash_to_field<C>(C::kId, std::span<const std::uint8_t>(
                                                       reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()),
                                           msg);
    ++met[2 * takes_x1<C>(u0) + takes_x1<C>(u1)];
    ASSERT_EQ(aff(h.hash_secret(msg)), aff(h(msg))) << i;
  }
}

TEST(HashToCurve, SecretMessageHashEqualsTableHash) {
  for (const auto& v : kVectors) {
    const auto prefix = unhex(v.prefix);
    const auto msg = unhex(v.msg);
    if (std::string(v.curve) == "moravi") {
      const MoraviHasher h(prefix);
      EXPECT_EQ(aff(h.hash_secret(msg)), aff(h(msg))) << v.prefix << " " << v.msg;
    } else {
      const SornaHasher h(prefix);
      EXPECT_EQ(aff(h.hash_secret(msg)), aff(h(msg))) << v.prefix << " " << v.msg;
    }
  }
  expect_secret_hash_matches<MoraviCurve>("brelm:test");
  expect_secret_hash_matches<SornaCurve>("brelm:test");
}

TEST(HashToCurve, PrefixLimitsAndProperties) {
  // The limit is 22 + id length + prefix length < 256. With the six letters of "moravi", 227 gives
  // 255 and passes while 228 gives 256 and fails. "sorna" is one letter shorter, so 228 still
  // passes and 229 fails.
  const std::string p227(227, 'x'), p228(228, 'x'), p229(229, 'x'), p256(256, 'x');
  EXPECT_NO_THROW(moravi_hash_to_curve(p227)("m"));
  try {
    moravi_hash_to_curve(p228)("m");
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: (22 + curve_id.len() + domain_prefix.len()) < 256");
  }
  try {
    // A prefix of 256 bytes is stopped by a separate check on the prefix alone, as the different
    // text shows.
    sorna_hash_to_curve(p256)("m");
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: domain_prefix.len() < 256");
  }
  EXPECT_NO_THROW(sorna_hash_to_curve(p228)("m"));
  EXPECT_THROW(sorna_hash_to_curve(p229)("m"), platform::Panic);
  const auto h = sorna_hash_to_curve("brelm:test");
  EXPECT_EQ(aff(h("abc")), aff(h("abc")));
  EXPECT_NE(aff(h("abc")), aff(h("abd")));
  // Moravi and Sorna use different domain strings: unrelated x coordinates.
  EXPECT_NE(aff(moravi_hash_to_curve("brelm:test")("abc")).x.to_bytes(), aff(h("abc")).x.to_bytes());
  // u = 0 takes the exceptional branch: x = B' / (Z A').
  const auto q = map_to_curve_simple_swu<MoraviCurve>(Fp::zero(), Fp::from_mont(detail::moravi_iso_theta),
                                                      Fp::from_mont(detail::moravi_iso_z));
  // The map returns a Jacobian point, so its x is X / Z^2.
  const Fp x = q.x * *q.z.square().invert_vartime();
  EXPECT_EQ(x, Fp::from_u64(1265) * *(Fp::from_mont(detail::moravi_iso_z) * MoraviCurve::iso_a()).invert_vartime());
  // Swapping u0 and u1 leaves the sum unchanged.
  auto [u0, u1] = hash_to_field<SornaCurve>("sorna", std::span<const std::uint8_t>(), std::span<const std::uint8_t>());
  const Fq th = Fq::from_mont(detail::sorna_iso_theta), z = Fq::from_mont(detail::sorna_iso_z);
  // The two orders can give different coordinates for the same sum, so the comparison waits until
  // both are affine.
  const auto s01 = iso_map<SornaCurve>(iso_point_add<SornaCurve>(map_to_curve_simple_swu<SornaCurve>(u0, th, z),
                                                                 map_to_curve_simple_swu<SornaCurve>(u1, th, z)));
  const auto s10 = iso_map<SornaCurve>(iso_point_add<SornaCurve>(map_to_curve_simple_swu<SornaCurve>(u1, th, z),
                                                                 map_to_curve_simple_swu<SornaCurve>(u0, th, z)));
  EXPECT_EQ(aff(s01), aff(s10));
}

}  // namespace
