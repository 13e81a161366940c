/*
 * Checks both prime fields against big-integer arithmetic, using values at the edges of the range
 * together with random ones. Inputs go from integers to field elements, through one operation, and
 * back to a canonical integer that is compared with the same operation modulo m. A global flag
 * selects the MULX/ADX or the portable multiplication, so the tests that change it save it first
 * and put it back at the end. Other tests compare stored Montgomery limbs directly, where the
 * exact representative matters and not just the residue.
 */
#include <gtest/gtest.h>

#include <random>

#include "oracle.hpp"

using namespace marso_curves;
using marso_test::Z;

namespace {

template <class F>
class FieldTest : public ::testing::Test {};
using FieldTypes = ::testing::Types<Fp, Fq>;
TYPED_TEST_SUITE(FieldTest, FieldTypes);

// Writes the integer low byte first without reducing it, so a test can hand the decoder values at
// or above the modulus. Values must be below 2^256; higher limbs would be ignored.
Bytes32 bytes_of(const Z& z) {
  Bytes32 b{};
  Limbs l = z.limbs();
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(l[i / 8] >> (8 * (i % 8)));
  return b;
}

// Runs a check with the MULX/ADX code and with the portable code.
template <class Fn>
void both_backends(Fn fn) {
  // The flag is global and outlives the test, so the old value is kept. A failed ASSERT inside fn
  // returns from fn alone, and the restoring line after the loop still runs.
  const bool saved = detail::g_use_adx;
  for (bool adx : {true, false}) {
    // The MULX/ADX code would execute instructions this processor lacks.
    if (adx && !detail::cpu_has_bmi2_adx()) continue;
    detail::g_use_adx = adx;
    SCOPED_TRACE(adx ? "mulx/adx" : "portable");
    fn();
  }
  detail::g_use_adx = saved;
}

TYPED_TEST(FieldTest, ArithmeticMatchesBigIntegers) {
  using F = TypeParam;
  both_backends([] {
    const Z m = marso_test::modulus<F>();
    // The edge values come first, then 200 random ones. Each is paired below with every seventh
    // value, which keeps the number of products down.
    std::vector<Z> vals = marso_test::boundary_values<F>();
    for (int i = 0; i < 200; ++i) vals.push_back(marso_test::canon(marso_test::random_field<F>()));
    for (size_t i = 0; i < vals.size(); ++i) {
      const F a = marso_test::from_z<F>(vals[i]);
      ASSERT_EQ(marso_test::canon(a), vals[i]);
      ASSERT_EQ(marso_test::canon(a.square()), (vals[i] * vals[i]) % m);
      // The outer reduction is for zero: m - 0 is m, which must be compared as 0.
      ASSERT_EQ(marso_test::canon(-a), (m - vals[i]) % m);
      ASSERT_EQ(marso_test::canon(a.dbl()), (vals[i] + vals[i]) % m);
      for (size_t j = 0; j < vals.size(); j += 7) {
        const F b = marso_test::from_z<F>(vals[j]);
        ASSERT_EQ(marso_test::canon(a * b), (vals[i] * vals[j]) % m) << vals[i].hex() << " " << vals[j].hex();
        ASSERT_EQ(marso_test::canon(a + b), (vals[i] + vals[j]) % m);
        // Adding m keeps the difference from going negative before the reduction: 1 - 3 + m is m -
        // 2.
        ASSERT_EQ(marso_test::canon(a - b), (vals[i] - vals[j] + m) % m);
        // The compound form writes its result over its own left operand, so it is checked apart
        // from a * b.
        F c = a;
        c *= b;
        ASSERT_EQ(c, a * b);
      }
    }
  });
}

// The MULX/ADX kernels against the portable ones on raw Montgomery limbs: random pairs and limb
// patterns at the edges of the range the kernels accept (0, 1, m - 1, around 2^254, all-ones low
// limbs, the top limb at its largest), in every pairing, through x*y, x*x, x.square(), in place.
TYPED_TEST(FieldTest, KernelsMatchPortableCode) {
  using F = TypeParam;
  // Without the instructions there is no second kernel to compare with.
  if (!detail::cpu_has_bmi2_adx()) GTEST_SKIP() << "no MULX/ADX";
  const Limbs& m = F::kModulus;
  std::vector<Limbs> edge = {{0, 0, 0, 0},
                             {1, 0, 0, 0},
                             {2, 0, 0, 0},
                             {m[0] - 1, m[1], m[2], m[3]},
                             {m[0] - 2, m[1], m[2], m[3]},
                             {0, 0, 0, 1ULL << 62},
                             {1, 0, 0, 1ULL << 62},
                             {~0ULL, ~0ULL, ~0ULL, (1ULL << 62) - 1},
                             {~0ULL, 0, 0, 0},
                             {~0ULL, ~0ULL, 0, 0},
                             {0, 0, ~0ULL, (1ULL << 62) - 1},
                             {m[0], m[1] - 1, 0, 1ULL << 62},
                             {0, m[1], 0, 1ULL << 62},
                             {0x8000000000000000ULL, 0x8000000000000000ULL, 0x8000000000000000ULL, 1ULL << 61},
                             F::one().l,
                             (-F::one()).l};
  // Calls the portable routine directly, so the expected limbs do not depend on the flag that is
  // switched on below.
  auto portable_mul = [](const Limbs& a, const Limbs& b) {
    Limbs r;
    detail::mul_portable(a, b, r, F::kModulus, F::Params::inv);
    return r;
  };
  const bool saved = detail::g_use_adx;
  detail::g_use_adx = true;
  // Compares limbs and not residues, so a kernel that left its result one modulus too high would
  // fail. Each ASSERT leaves only this lambda, and the flag is still restored at the end of the
  // test.
  auto check = [&](const Limbs& a, const Limbs& b) {
    const F x = F::from_mont(a), y = F::from_mont(b);
    const Limbs want = portable_mul(a, b);
    ASSERT_EQ((x * y).l, want) << x << " * " << y;
    F z = x;
    z *= y;
    ASSERT_EQ(z.l, want);
    const Limbs want_sq = portable_mul(a, a);
    ASSERT_EQ(x.square().l, want_sq) << x << "^2";
    ASSERT_EQ((x * x).l, want_sq);
    z = x;
    // Input and output are the same limbs, so a kernel that stored a result limb before its last
    // read of the input would be caught.
    detail::mont_square<typename F::Params>(z.l, z.l);
    ASSERT_EQ(z.l, want_sq);
  };
  // The 16 patterns are paired in both orders, 256 pairs in all.
  for (const Limbs& a : edge)
    for (const Limbs& b : edge) check(a, b);
  // A fixed seed gives the same operands on each run, so a failure can be repeated.
  std::mt19937_64 g(0x6d61727365);
  for (int i = 0; i < 20000; ++i) {
    // Shifting the top limb right by 2 keeps it below 2^62, and so the value below 2^254 and below
    // m. The kernels are tested on reduced inputs only.
    Limbs a{g(), g(), g(), g() >> 2}, b{g(), g(), g(), g() >> 2};
    // Values in [2^254, m) have the top limb 2^62 and limb 2 zero.
    if (i % 4 == 1) a = {g() % m[0], g() % m[1], 0, 1ULL << 62};
    // A limb 1 strictly below m[1] already puts the value below m, so limb 0 may be anything here.
    if (i % 4 == 2) b = {g(), g() % m[1], 0, 1ULL << 62};
    if (i % 8 == 3) a = edge[g() % edge.size()];
    check(a, b);
    // The operands are swapped because a limb-by-limb product does not treat its two inputs alike.
    check(b, a);
  }
  detail::g_use_adx = saved;
}

TYPED_TEST(FieldTest, SmallConstantProducts) {
  using F = TypeParam;
  const Z m = marso_test::modulus<F>();
  std::vector<Z> vals = marso_test::boundary_values<F>();
  for (int i = 0; i < 100; ++i) vals.push_back(marso_test::canon(marso_test::random_field<F>()));
  // mul_small takes a plain 32-bit integer, and from_u64 supplies the same constant as a field
  // element. The list includes zero and the largest 32-bit value.
  for (std::uint32_t c : {0u, 1u, 3u, 5u, 15u, 27u, 45u, 135u, 405u, 1215u, 0xffffffffu, 0x9e3779b9u}) {
    for (const Z& v : vals) {
      const F a = marso_test::from_z<F>(v);
      ASSERT_EQ(a.mul_small(c), a * F::from_u64(c)) << v.hex() << " * " << c;
    }
  }
  // Halving: exact inverse of doubling, on even and odd stored limbs alike (boundary values
  // include m - 1 and the limb edges, where the added modulus carries through every limb).
  const F inv2 = *F::from_u64(2).invert_vartime();
  for (const Z& v : vals) {
    const F a = marso_test::from_z<F>(v);
    // Montgomery form is linear, so halving the stored number halves the value. An odd stored 3
    // becomes (3 + m) / 2, which is whole because m is odd.
    ASSERT_EQ(a.half(), a * inv2) << v.hex();
    ASSERT_EQ(a.half().dbl(), a) << v.hex();
  }
}

TYPED_TEST(FieldTest, ReductionOfArbitraryIntegers) {
  using F = TypeParam;
  both_backends([] {
    const Z m = marso_test::modulus<F>();
    // The largest 256-bit input lies between 3m and 4m, so more than one subtraction of m is
    // needed to reduce it.
    Limbs all = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
    EXPECT_EQ(marso_test::canon(F::from_limbs(all)), Z(all) % m);
    // The modulus itself must come out as 0 and not as a second form of zero.
    EXPECT_TRUE(F::from_limbs(F::kModulus).is_zero().to_bool_vartime());
    for (int i = 0; i < 100; ++i) {
      Limbs l{marso_test::rng()(), marso_test::rng()(), marso_test::rng()(), marso_test::rng()()};
      ASSERT_EQ(marso_test::canon(F::from_limbs(l)), Z(l) % m);
      Bytes64 w;
      for (auto& x : w) x = static_cast<std::uint8_t>(marso_test::rng()());
      Z wide;
      // Reads the 64 bytes as one integer, least significant byte first, the order
      // from_uniform_bytes has to follow.
      mpz_import(wide.raw(), 64, -1, 1, 0, 0, w.data());
      ASSERT_EQ(marso_test::canon(F::from_uniform_bytes(w)), wide % m);
    }
    Bytes64 ff;
    ff.fill(0xff);
    Z wide;
    mpz_import(wide.raw(), 64, -1, 1, 0, 0, ff.data());
    EXPECT_EQ(marso_test::canon(F::from_uniform_bytes(ff)), wide % m);
    EXPECT_EQ(marso_test::canon(F::from_uniform_bytes(Bytes64{})), Z::from_u64(0));
  });
}

// Decoding must refuse values from m upward and not reduce them. 2^254 is still below m and
// passes. 2^255 and 2^255 + 1 would turn into 0 and 1 if the top bit were masked off, so they show
// that a bare field element has no sign bit to ignore.
TYPED_TEST(FieldTest, CheckedDecodingRefusesNonCanonical) {
  using F = TypeParam;
  const Z m = marso_test::modulus<F>();
  const Z one = Z::from_u64(1);
  struct Case {
    Z value;
    bool present;
  };
  const Case cases[] = {
      {Z::from_u64(0), true},
      {m - one, true},
      {Z("4000000000000000000000000000000000000000000000000000000000000000"), true},
      {m, false},
      {m + one, false},
      {Z("8000000000000000000000000000000000000000000000000000000000000000"), false},
      {Z("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), false},
      {Z("8000000000000000000000000000000000000000000000000000000000000001"), false},
  };
  for (const auto& c : cases) {
    auto r = F::from_bytes(bytes_of(c.value));
    EXPECT_EQ(r.has_value_vartime(), c.present) << c.value.hex();
    if (c.present) {
      EXPECT_EQ(r.value.to_bytes(), bytes_of(c.value));
    }
  }
  for (int i = 0; i < 100; ++i) {
    F a = marso_test::random_field<F>();
    auto r = F::from_bytes(a.to_bytes());
    ASSERT_TRUE(r.has_value_vartime());
    ASSERT_EQ(r.value, a);
  }
}

TYPED_TEST(FieldTest, SmallConversionsAndOne) {
  using F = TypeParam;
  // One is stored as R mod m, while its bytes below are those of the plain integer 1.
  EXPECT_EQ(F::one().l, F::Params::r);
  Bytes32 one{};
  one[0] = 1;
  EXPECT_EQ(F::one().to_bytes(), one);
  Bytes32 b{};
  // The 64-bit maximum fills bytes 0 to 7, and the 128-bit one fills bytes 0 to 15, which pins the
  // byte order.
  for (int i = 0; i < 8; ++i) b[i] = 0xff;
  EXPECT_EQ(F::from_u64(~0ULL).to_bytes(), b);
  for (int i = 8; i < 16; ++i) b[i] = 0xff;
  EXPECT_EQ(F::from_u128(~0ULL, ~0ULL).to_bytes(), b);
  // Compares the limbs, since the modulus left in place of zero would be a second stored form.
  EXPECT_TRUE((-F::zero()).l == Limbs{});
  F a = marso_test::random_field<F>();
  EXPECT_TRUE((a + (-a)).is_zero().to_bool_vartime());
  EXPECT_TRUE((F::zero() - F::zero()).is_zero().to_bool_vartime());
  // Bit 0 picks the first argument and bit 1 the second.
  EXPECT_EQ(F::conditional_select(a, F::one(), Choice::from_bit(0)), a);
  EXPECT_EQ(F::conditional_select(a, F::one(), Choice::from_bit(1)), F::one());
}

TYPED_TEST(FieldTest, OrderingOddnessAndText) {
  using F = TypeParam;
  const F two = F::from_u64(2);
  EXPECT_EQ(F::one().cmp_vartime(two), std::strong_ordering::less);  // canonical order, not limbs
  EXPECT_EQ(two.cmp_vartime(F::one()), std::strong_ordering::greater);
  EXPECT_EQ(two.cmp_vartime(two), std::strong_ordering::equal);
  EXPECT_EQ(F::one().is_odd().unwrap_u8(), 1);
  // -1 is m - 1, which is even since m is odd. Parity is that of the canonical integer and not of
  // the stored limbs.
  EXPECT_EQ((-F::one()).is_odd().unwrap_u8(), 0);
  EXPECT_EQ(F::zero().is_odd().unwrap_u8(), 0);
  // The text has fixed width, with leading zeros and the most significant digit first.
  EXPECT_EQ(F::zero().to_hex(), "0x" + std::string(64, '0'));
  EXPECT_EQ(F::one().to_hex(), "0x" + std::string(63, '0') + "1");
}

TEST(FpTest, ConstantsAndPow) {
  EXPECT_EQ((-Fp::one()).to_hex(), "0x40000000000000000000000000000000224698fc094cf91b992d30ed00000000");
  // The input is 2^256 - 1 and the result is that number less 3m, which is why it starts with
  // 3fff, just under 2^254.
  EXPECT_EQ(Fp::from_limbs({~0ULL, ~0ULL, ~0ULL, ~0ULL}).to_hex(),
            "0x3fffffffffffffffffffffffffffffff992c350be41914ad34786d38fffffffc");
  Bytes64 ff;
  ff.fill(0xff);
  EXPECT_EQ(Fp::from_uniform_bytes(ff).to_hex(), "0x096d41af7b9cb7147797a99bc3c95d18d7d30dbd8b0de0e78c78ecb30000000e");
  EXPECT_EQ(Fq::from_uniform_bytes(ff).to_hex(), "0x096d41af7ccfdaa97fae231004ccf59067bb433d891a16e3fc9678ff0000000e");
  // An empty product is 1, even for base zero.
  EXPECT_EQ(Fp::zero().pow_u64_vartime(0), Fp::one());
  EXPECT_EQ(Fp::zero().pow_u64_vartime(5), Fp::zero());
  // The root has order exactly 2^32: the power 2^31 gives -1, and one more squaring gives 1.
  EXPECT_EQ(fp_consts::kRootOfUnity.pow_u64_vartime(1ULL << 31), fp_consts::kMinusOne);
  EXPECT_EQ(fp_consts::kRootOfUnity.pow_u64_vartime(1ULL << 32), Fp::one());
  EXPECT_EQ(fp_consts::kRootOfUnity * fp_consts::kRootOfUnityInv, Fp::one());
  EXPECT_EQ(Fp::from_u64(5).pow_u64_vartime(1ULL << 32), fp_consts::kDelta);
  EXPECT_EQ(fp_consts::kTwoInv.dbl(), Fp::one());
  EXPECT_EQ(fp_consts::kZeta.pow_u64_vartime(3), Fp::one());
  EXPECT_EQ(fp_consts::kZeta.square(), fp_consts::kZeta2);
  EXPECT_EQ(fq_consts::kZeta.pow_u64_vartime(3), Fq::one());
  EXPECT_EQ(fq_consts::kRootOfUnity.pow_u64_vartime(1ULL << 31), fq_consts::kMinusOne);
  // 256-bit exponent against GMP.
  const Z p = marso_test::modulus<Fp>();
  for (int i = 0; i < 20; ++i) {
    Fp b = marso_test::random_field<Fp>();
    // The exponent is a full 256-bit number and is not reduced first, so it may be larger than the
    // field's modulus.
    Limbs e{marso_test::rng()(), marso_test::rng()(), marso_test::rng()(), marso_test::rng()()};
    ASSERT_EQ(marso_test::canon(moravi_fp_pow(b, e)), marso_test::canon(b).powm(Z(e), p));
    std::uint64_t e64 = marso_test::rng()();
    ASSERT_EQ(marso_test::canon(moravi_fp_pow_u64(b, e64)), marso_test::canon(b).powm(Z::from_u64(e64), p));
  }
  EXPECT_EQ(moravi_fp_pow(Fp::zero(), Limbs{}), Fp::one());
}

}  // namespace
