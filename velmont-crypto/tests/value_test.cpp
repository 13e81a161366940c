/*
 * Checks the chain that ties a bundle's spends and outputs to its declared balance: note values,
 * signed sums, value commitments and the totals of trapdoors and commitments. Table rows push the
 * sums to the ends of their ranges, and commitments are compared with the two-term formula written
 * out here with general point operations. Whole bundles are then added up three times in step, as
 * trapdoors, as commitments and as plain values, until a signing key and a verification key result
 * that must agree. The last test covers encodings that the commitment decoder has to refuse.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/value.hpp"

using namespace velmont_crypto;
using ternak::ExtendedPoint;
using ternak::TernakScalar;

namespace {
// All ones shifted right by one is 2^127 - 1. The minimum is then built as -max - 1, since +2^127
// does not fit in an i128 and could not be negated.
constexpr i128 kI128Max = static_cast<i128>((~static_cast<unsigned __int128>(0)) >> 1);
constexpr i128 kI128Min = -kI128Max - 1;
constexpr i128 kTwo63 = static_cast<i128>(1) << 63;

// Computes [v] times the value generator plus [rcv] times the randomness generator, the plain
// formula that value_commitment has to equal.
ExtendedPoint reference_cv(std::uint64_t v, const TernakScalar& rcv) {
  return ternak::ternak_point_add(ternak::ternak_point_mul(GEN_VALUE_COMMIT_VALUE().p, ternak::ternak_scalar_from_u64(v)),
                                  ternak::ternak_point_mul(GEN_VALUE_COMMIT_RANDOMNESS().p, rcv));
}

// A negative v maps to r - |v|. The magnitude is taken in unsigned arithmetic because negating the
// smallest int64 would overflow, while 0 - 2^63 modulo 2^64 gives 2^63 as wanted.
TernakScalar scalar_from_i64(std::int64_t v) {
  return v < 0 ? -ternak::ternak_scalar_from_u64(0 - static_cast<std::uint64_t>(v))
               : ternak::ternak_scalar_from_u64(static_cast<std::uint64_t>(v));
}
}  // namespace

TEST(VelmontValue, SumsDetectOverflowAndRange) {
  const NoteValue max = NoteValue::from_raw(std::numeric_limits<std::uint64_t>::max());
  // An empty expect means that the step leaves the i128 range. From kI128Max - 4, adding 4 lands
  // exactly on the maximum and succeeds, while adding 5 has to fail; the rows at kI128Min mirror
  // this for subtraction.
  struct Case {
    i128 start;
    bool add;
    NoteValue v;
    std::optional<i128> expect;
  } cases[] = {
      {0, true, NoteValue::from_raw(5), 5},
      {0, false, NoteValue::from_raw(5), -5},
      {0, false, max, -static_cast<i128>(max.value)},
      {kI128Max - 4, true, NoteValue::from_raw(4), kI128Max},
      {kI128Max - 4, true, NoteValue::from_raw(5), std::nullopt},
      {kI128Min + 4, false, NoteValue::from_raw(4), kI128Min},
      {kI128Min + 4, false, NoteValue::from_raw(5), std::nullopt},
      {kI128Max, true, NoteValue::zero(), kI128Max},
  };
  for (const auto& c : cases) {
    auto s = ValueSum::from_i128(c.start);
    auto r = c.add ? value_sum_add(s, c.v) : value_sum_sub(s, c.v);
    // Streams have no inserter for a 128-bit integer, so the message shows the low 64 bits:
    // kI128Max - 4 appears as -5. The assertion also guards the reading of c.expect below.
    ASSERT_EQ(r.has_value(), c.expect.has_value()) << static_cast<long long>(c.start) << " " << c.v.value;
    if (r) {
      EXPECT_TRUE(r->inner() == *c.expect);
    }
  }

  // The two conversions have different limits. i64 is empty outside the int64 range, which holds
  // -2^63 but not 2^63, and balance is also empty beyond plus or minus kMaxMoney, both ends being
  // allowed.
  struct Conv {
    i128 sum;
    std::optional<std::int64_t> i64;
    std::optional<std::int64_t> balance;
  } conv[] = {
      {0, 0, 0},
      {kMaxMoney, kMaxMoney, kMaxMoney},
      {-kMaxMoney, -kMaxMoney, -kMaxMoney},
      {kMaxMoney + 1, kMaxMoney + 1, std::nullopt},
      {-kMaxMoney - 1, -kMaxMoney - 1, std::nullopt},
      {kTwo63 - 1, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {kTwo63, std::nullopt, std::nullopt},
      {-kTwo63, std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {-kTwo63 - 1, std::nullopt, std::nullopt},
      {kI128Min, std::nullopt, std::nullopt},
  };
  for (const auto& c : conv) {
    EXPECT_EQ(value_sum_to_i64(ValueSum::from_i128(c.sum)), c.i64) << static_cast<long long>(c.sum >> 1);
    EXPECT_EQ(value_sum_to_value_balance(ValueSum::from_i128(c.sum)), c.balance);
  }

  // Eight different bytes make a wrong order visible; the least significant, 08, must come first.
  auto v = NoteValue::from_raw(0x0102030405060708ULL);
  auto b = v.to_le_bytes();
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(NoteValue::from_le_bytes(b), v);
}

TEST(VelmontValue, CommitmentMatchesTheTwoGeneratorFormula) {
  // The fixed seed repeats the same four extra values in each run. The trapdoors do not draw on
  // it.
  std::mt19937_64 rng(0x7a1e);
  std::vector<std::uint64_t> values = {0, 1, 15, 16, 0xffffffffULL, std::numeric_limits<std::uint64_t>::max()};
  for (int i = 0; i < 4; ++i) values.push_back(rng());
  std::vector<TernakScalar> trapdoors = {TernakScalar::zero(), TernakScalar::one(), -TernakScalar::one()};
  for (int i = 0; i < 3; ++i) trapdoors.push_back(ternak::ternak_scalar_random());
  for (auto v : values)
    for (const auto& t : trapdoors) {
      // Ten values against six trapdoors make 60 pairs, including -1, the largest scalar.
      auto cv = value_commitment(NoteValue::from_raw(v), ValueCommitTrapdoor(t));
      EXPECT_TRUE(cv.p == reference_cv(v, t)) << v;
    }
  // Value 0 commits to the trapdoor term alone; trapdoor 0 to the value term alone.
  auto rcv = ValueCommitTrapdoor::random();
  EXPECT_TRUE(value_commitment(NoteValue::zero(), rcv).p == ternak::ternak_point_mul(GEN_VALUE_COMMIT_RANDOMNESS().p, rcv.rcv));
  // A default trapdoor has to act as zero: both terms vanish and the identity is left.
  EXPECT_TRUE(value_commitment(NoteValue::zero(), ValueCommitTrapdoor()).p == ExtendedPoint::identity());
}

TEST(VelmontValue, TrapdoorArithmeticWrapsModuloTheOrder) {
  const TrapdoorTotal minus_one(-TernakScalar::one());
  const TrapdoorTotal two(ternak::ternak_scalar_from_u64(2));
  EXPECT_EQ(trapdoor_total_add(minus_one, two), TrapdoorTotal(TernakScalar::one()));
  EXPECT_EQ(trapdoor_total_sub(TrapdoorTotal(), TrapdoorTotal(TernakScalar::one())), minus_one);
  // r - 1 encodes as the order minus one: the sum really wrapped rather than growing past r.
  auto bytes = ternak::ternak_scalar_to_bytes(minus_one.sum);
  auto r = ternak::kTernakOrderBytes;
  // The bytes are little-endian, so lowering the first one gives r - 1. No borrow is needed as
  // long as that byte is not zero.
  r[0] -= 1;
  EXPECT_EQ(bytes, r);

  // Trapdoors from outside must be canonical.
  EXPECT_FALSE(ValueCommitTrapdoor::from_bytes(ternak::kTernakOrderBytes).has_value());
  // r - 1 is the largest canonical scalar, so it is accepted where r itself was just refused.
  auto ok = ValueCommitTrapdoor::from_bytes(r);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->rcv, minus_one.sum);
  EXPECT_EQ(ok->to_bytes(), r);
}

// The binding key pair agrees exactly when the spends minus the outputs equal the declared balance.
TEST(VelmontValue, BindingPointBalancesTheBundle) {
  // {10, 20, 30} against {59} leaves 1, and {1} against {700, 300} leaves -999. The last row
  // leaves 2^62 - 1, so balance + 1 below still fits in an int64.
  struct Shape {
    std::vector<std::uint64_t> spends, outputs;
  } shapes[] = {
      {{}, {}},
      {{5000}, {5000}},
      {{10, 20, 30}, {59}},
      {{1}, {700, 300}},  // more out than in: negative balance
      {{}, {static_cast<std::uint64_t>(kMaxMoney)}},
      {{std::numeric_limits<std::uint64_t>::max() >> 2}, {}},  // balance beyond MAX_MONEY is still a scalar
  };
  for (const auto& shape : shapes) {
    TrapdoorTotal ts, to;
    CommitmentTotal cs, co;
    ValueSum sum;
    for (auto v : shape.spends) {
      auto rcv = ValueCommitTrapdoor::random();
      // The trapdoor total must take the same rcv as the commitment, or the randomness terms would
      // not match at the end.
      ts = trapdoor_total_add(ts, rcv);
      cs = commitment_total_add(cs, value_commitment(NoteValue::from_raw(v), rcv));
      sum = *value_sum_add(sum, NoteValue::from_raw(v));
    }
    for (auto v : shape.outputs) {
      auto rcv = ValueCommitTrapdoor::random();
      to = trapdoor_total_add(to, rcv);
      // Outputs use the in-place addition and spends the returning one, so both forms are
      // exercised.
      commitment_total_add_assign(co, value_commitment(NoteValue::from_raw(v), rcv));
      sum = *value_sum_sub(sum, NoteValue::from_raw(v));
    }
    const auto bsk = trapdoor_total_sub(ts, to);
    const auto total = commitment_total_sub(cs, co);
    const std::int64_t balance = *value_sum_to_i64(sum);
    // The total is [balance] of the value generator plus [bsk] of the randomness generator. Taking
    // the balance term away leaves the second term alone; a balance off by one leaves a value
    // generator over, so the next check must differ.
    const auto expect = ternak::ternak_point_mul(GEN_VALUE_COMMIT_RANDOMNESS().p, bsk.sum);
    EXPECT_TRUE(commitment_total_bvk_point(total, balance) == expect) << balance;
    EXPECT_FALSE(commitment_total_bvk_point(total, balance + 1) == expect) << balance;
    // The key pair agrees, and a binding signature made with bsk verifies under bvk.
    const auto sk = trapdoor_total_to_bsk(bsk);
    const auto vk = commitment_total_to_bvk(total, balance);
    EXPECT_EQ(sk.verification_key(), vk) << balance;
    const std::array<std::uint8_t, 32> sighash{1, 2, 3};
    EXPECT_TRUE(vk.verify(sighash, sk.sign(sighash)).ok()) << balance;
    EXPECT_FALSE(commitment_total_to_bvk(total, balance - 1).verify(sighash, sk.sign(sighash)).ok()) << balance;
  }
  // The empty bundle: zero trapdoors, the identity, and the identity's encoding as the key.
  std::array<std::uint8_t, 32> identity{};
  // The identity is (0, 1), and the encoding holds v with its lowest byte first.
  identity[0] = 1;
  EXPECT_EQ(ternak::ternak_point_to_bytes(commitment_total_bvk_point(CommitmentTotal(), 0)), identity);
  EXPECT_EQ(commitment_total_to_bvk(CommitmentTotal(), 0).bytes().bytes, identity);
  EXPECT_EQ(trapdoor_total_to_bsk(TrapdoorTotal()).to_bytes(), (std::array<std::uint8_t, 32>{}));

  // In-place subtraction undoes addition.
  auto cv = value_commitment(NoteValue::from_raw(9), ValueCommitTrapdoor::random());
  CommitmentTotal t;
  commitment_total_add_assign(t, cv);
  commitment_total_sub_assign(t, cv);
  EXPECT_TRUE(t == CommitmentTotal());
  // The balance term is [b mod r] GEN_VALUE_COMMIT_VALUE (r - |b| for a negative b) at the ends of the
  // 64-bit range too.
  const CommitmentTotal some(value_commitment(NoteValue::from_raw(3), ValueCommitTrapdoor::random()));
  // The smallest int64 matters most here, since its magnitude 2^63 has no positive int64.
  for (std::int64_t b : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                         std::int64_t{1}, std::numeric_limits<std::int64_t>::max()}) {
    const auto term = ternak::ternak_point_mul(GEN_VALUE_COMMIT_VALUE().p, scalar_from_i64(b));
    EXPECT_TRUE(commitment_total_bvk_point(some, b) ==
                ternak::ternak_point_sub_niels(some.p, ternak::ternak_point_to_niels(term)))
        << b;
  }
}

TEST(VelmontValue, CommitmentEncodingRefusesSmallOrderAndNonPoints) {
  auto cv = value_commitment(NoteValue::from_raw(77), ValueCommitTrapdoor::random());
  auto bytes = velmont_value_commitment_to_bytes(cv);
  auto back = velmont_value_commitment_from_bytes(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == cv);

  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  const auto order2 = ternak::ternak_base_to_bytes(-ternak::TernakBase::one());  // (0, -1)
  std::array<std::uint8_t, 32> not_canonical;
  not_canonical.fill(0xff);
  // With the top bit clear this reads as 2^255 - 1, which is above the modulus, so the refusal
  // does not hang on the sign bit.
  not_canonical[31] = 0x7f;
  for (const auto& b : {identity, order2, not_canonical})
    EXPECT_FALSE(velmont_value_commitment_from_bytes(b).has_value());
  // Some v below the modulus is not on the curve.
  std::array<std::uint8_t, 32> probe{};
  int rejected = 0;
  // Tries v = 2, 3 and so on until the plain point decoder refuses one, then requires the
  // commitment decoder to refuse it too.
  for (int i = 2; i < 40 && rejected == 0; ++i) {
    probe[0] = static_cast<std::uint8_t>(i);
    if (!ternak::ternak_point_from_bytes(probe).has_value()) {
      EXPECT_FALSE(velmont_value_commitment_from_bytes(probe).has_value());
      ++rejected;
    }
  }
  // Without this the loop could end with no refused encoding found and the test would pass having
  // checked nothing.
  EXPECT_EQ(rejected, 1);
}
