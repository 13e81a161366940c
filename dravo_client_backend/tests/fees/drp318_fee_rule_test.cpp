// The crossing cadence rules and the fee rule's counts, on the values the rules are defined by.
#include <gtest/gtest.h>

#include "dravo_client_backend/fees/drp318.hpp"
#include "dravo_client_backend/fees/fee_rule.hpp"
#include "../fixtures.hpp"

namespace drp318_fee_rule_test {

using namespace dravo_client_backend::fees;
using dcb_test::filled;

// The largest 32-bit height. The cases below expect it wherever the true bucket or expiry would
// not fit in 32 bits.
constexpr std::uint32_t kMax = 0xFFFF'FFFFu;
// In the cases below the second field is the height from which the interval triples and the third
// is the base interval, so buckets are multiples of 144 below 1,000 and multiples of 432 from
// there on.
const AnchorBucketRule kTripling{1, 1000, 144};
// A first field of 0 leaves the tripling out although the second field is 0: the bucket after 144
// is 288, not 432.
const AnchorBucketRule kDisabled{0, 0, 144};

TEST(Drp318, DenominationValues) {
  for (std::uint64_t v : {1'000'000ull, 2'000'000ull, 5'000'000ull, 50'000'000ull, 1'000'000'000'000ull})
    EXPECT_TRUE(is_denomination_value(v)) << v;
  // 3,000,000 and 25,000,000 do not start with a lone 1, 2 or 5, 999,999 falls just short of the
  // smallest value accepted above, and 2,000,000,000,000 is past the upper end.
  for (std::uint64_t v : {0ull, 999'999ull, 3'000'000ull, 1'500'000ull, 25'000'000ull, 2'000'000'000'000ull})
    EXPECT_FALSE(is_denomination_value(v)) << v;
}

TEST(Drp318, BucketHeightsAndTheNextOne) {
  struct Case {
    AnchorBucketRule rule;
    std::uint32_t height;
    bool bucket;
    // Strictly above the height even when that is itself a bucket, so 864 gives 1,296. The last
    // multiple of 144 in range is kMax - 111, so kMax - 1 has no successor and gives kMax.
    std::uint32_t next;
  };
  const Case cases[] = {
      {kTripling, 0, true, 144},
      {kTripling, 700, false, 720},
      {kTripling, 864, true, 1296},    // 1,008 lies at or above the tripling height
      {kTripling, 900, false, 1296},
      {kTripling, 1008, false, 1296},  // from 1,000 on the interval is 432
      {kTripling, 1296, true, 1728},
      {kDisabled, 143, false, 144},
      {kDisabled, 144, true, 288},
      {kDisabled, kMax - 1, false, kMax},
      {kDisabled, kMax, false, kMax},
      {kTripling, kMax, false, kMax},
      {AnchorBucketRule{1, kMax, 144}, kMax - 5, false, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_bucket_height(c.rule, c.height), c.bucket) << c.height;
    EXPECT_EQ(next_bucket_height(c.rule, c.height), c.next) << c.height;
  }
  // A zero interval read from a stored setting has no bucket after 0 and never divides by zero.
  EXPECT_TRUE(is_bucket_height(AnchorBucketRule{0, 0, 0}, 0));
  EXPECT_FALSE(is_bucket_height(AnchorBucketRule{1, 0, 0}, 5));
  EXPECT_EQ(next_bucket_height(AnchorBucketRule{1, 0, 0}, 5), kMax);
}

// The expected heights follow (height / period + 2) x period, divided rounding down, with a period
// of 34,560 blocks, or 103,680 from the tripling height on. For 103,679 that is (2 + 2) x 34,560 =
// 138,240; one block later it is (3 + 2) x 34,560 = 172,800. The result is held at kMax when it
// does not fit, as for kMax - 40,000.
TEST(Drp318, RollingExpiry) {
  struct Case {
    AnchorBucketRule rule;
    std::uint32_t height;
    std::uint32_t expiry;
  };
  const Case cases[] = {
      {kDisabled, 100'000, 138'240},
      {kDisabled, 103'679, 138'240},
      {kDisabled, 103'680, 172'800},
      {AnchorBucketRule{1, 100'000, 144}, 100'000, 207'360},  // 103,680-block periods from the tripling height
      {AnchorBucketRule{1, 200'000, 144}, 100'000, 138'240},
      {kDisabled, kMax, kMax},
      {kDisabled, kMax - 40'000, kMax},
      {kTripling, kMax, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(rolling_expiry_height(c.rule, c.height), c.expiry) << c.height;
}

// The expected fees are 1,000 dribs for each logical action, with at least two charged.
// Transparent data counts as the larger of input bytes / 150 and output bytes / 34, rounded up,
// and Velmont as its larger side; the action counts are added in full. The last case is max(2, 1)
// + max(3, 2) + 2 + 1 = 8 actions.
TEST(FeeRule, LogicalActionsAndGrace) {
  using S = TransparentInputSize;
  const dravo_transparent::OutPoint a{filled<32>(1), 0}, b{filled<32>(2), 7};
  struct Case {
    const char* name;
    std::vector<S> inputs;
    std::vector<std::size_t> outputs;
    std::size_t vs, vo, ta, ha;
    std::uint64_t fee;
  };
  const Case cases[] = {
      {"one P2PKH in and out", {S::known(150)}, {34}, 0, 0, 0, 0, 2000},
      {"three logical actions", {S::known(150)}, {34}, 0, 0, 2, 0, 3000},
      {"151 input bytes", {S::known(151)}, {}, 0, 0, 0, 1, 3000},
      {"35 output bytes", {}, {35}, 0, 0, 0, 1, 3000},
      {"Velmont counts the larger side", {}, {}, 1, 2, 0, 0, 2000},
      {"every pool", {S::known(150), S::known(150)}, {34}, 3, 2, 2, 1, 8000},
  };
  for (const auto& c : cases) {
    auto fee = fee_required(c.inputs, c.outputs, c.vs, c.vo, c.ta, c.ha);
    ASSERT_TRUE(fee.ok()) << c.name;
    EXPECT_EQ(fee.value().value(), c.fee) << c.name;
  }
  // The known input between b and a must be left out of the error, and the other two must keep the
  // order they were passed in, not a sorted one.
  const std::vector<S> unknown{S::unknown(b), S::known(150), S::unknown(a)};
  auto fee = fee_required(unknown, {}, 0, 0, 0, 0);
  ASSERT_FALSE(fee.ok());
  EXPECT_EQ(fee.error().kind, Drp317FeeError::Kind::UnknownP2shInputs);
  EXPECT_EQ(fee.error().outpoints, (std::vector<dravo_transparent::OutPoint>{b, a}));
  EXPECT_EQ(fee.error().message(), "Only P2PKH or known-P2SH inputs are supported.");
  auto huge = fee_required({}, {}, 0, 0, SIZE_MAX / 2, 0);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(),
            "A balance calculation violated amount validity bounds: DribBalance addition resulted in a value outside "
            "the valid range..");
}

TEST(FeeRule, BundleCounts) {
  // Velmont: one spend pads to two outputs; nothing requested and not required counts nothing.
  EXPECT_EQ(velmont_spend_count(VelmontShape::transactional(), 1).value(), 1u);
  EXPECT_EQ(velmont_output_count(VelmontShape::transactional(), 1, 0).value(), 2u);
  EXPECT_EQ(velmont_spend_count(VelmontShape::transactional(), 0).value(), 0u);
  EXPECT_EQ(velmont_output_count(VelmontShape::transactional(), 0, 0).value(), 0u);
  EXPECT_EQ(velmont_spend_count(VelmontShape::transactional(true), 0).value(), 1u);
  EXPECT_EQ(velmont_output_count(VelmontShape::transactional(true), 0, 0).value(), 2u);
  EXPECT_EQ(velmont_output_count(VelmontShape{true, false}, 0, 3).value(), 3u);
  EXPECT_EQ(velmont_spend_count(VelmontShape{true, false}, 1).error().message(),
            "Spends not allowed in coinbase bundles");

  struct Case {
    std::uint8_t version;
    std::size_t spends, outputs, count;
  };
  // Version 2 adds spends and outputs, 3 + 1 = 4, where versions 0 and 1 pair them, max(3, 1) = 3.
  // A bundle with anything in it is padded to two actions; an empty one counts 0.
  const Case cases[] = {{2, 1, 1, 2}, {0, 1, 1, 2}, {1, 1, 1, 2}, {2, 3, 1, 4}, {0, 3, 1, 3}, {1, 3, 1, 3}, {2, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(action_count(ActionShape::tesmara(c.version), c.spends, c.outputs).value(), c.count)
        << int(c.version) << " " << c.spends << "/" << c.outputs;
  EXPECT_EQ(action_count(ActionShape::harvenel(), 3, 1).value(), 3u);  // paired
  ActionShape coinbase{true, false, std::nullopt, false, 2};
  EXPECT_EQ(action_count(coinbase, 1, 0).error().message(),
            "Coinbase bundles have spends disabled, so num_spends must be zero");
  EXPECT_EQ(action_count(ActionShape::tesmara(2), SIZE_MAX, 1).error().message(), "num_spends + num_outputs overflowed");
  ActionShape one = ActionShape::harvenel();
  // With the usual minimum this one output would be padded to two actions; the single-action
  // exception for crossings depends on lowering it.
  one.min_actions = 1;
  EXPECT_EQ(action_count(one, 0, 1).value(), 1u);
}

}  // namespace drp318_fee_rule_test

#include "dravo_client_backend/fees/crossing.hpp"

namespace drp318_fee_rule_test {

using dravo_client_backend::ChangeEntry;
using dravo_client_backend::ProposalStep;
using dravo_client_backend::ShieldedProtocol;
using dravo_client_backend::TransferBalance;
using dravo_client_backend::ValuePool;

TEST(Drp318, CanonicalCrossingOverTheBucketRule) {
  auto step = [](std::uint32_t anchor, std::uint64_t fee, bool second_payment) {
    ProposalStep s;
    s.request = {{0, dcb_test::pay(dcb_test::unified(true, false), 5'000'000)}};
    s.pool_by_payment = {{0, ValuePool::harvenel()}};
    if (second_payment) {
      s.request[1] = dcb_test::pay(dcb_test::unified(true, false), 5'000'000);
      s.pool_by_payment[1] = ValuePool::harvenel();
    }
    s.shielded_inputs = std::vector{dcb_test::note(ShieldedProtocol::Tesmara, 6'000'000, 1)};
    s.anchor_height = anchor;
    // The amounts balance for one payment and a fee of 3,000: 6,000,000 - 5,000,000 - 3,000 =
    // 997,000, returned to the pool the note came from.
    s.balance = TransferBalance::create({ChangeEntry::shielded(ShieldedProtocol::Tesmara, dcb_test::dribs(997'000))},
                                        dcb_test::dribs(fee))
                    .value();
    return s;
  };
  const auto fee = dcb_test::dribs(3000);
  EXPECT_TRUE(is_canonical_crossing(step(864, 3000, false), kTripling, fee));
  EXPECT_FALSE(is_canonical_crossing(step(1008, 3000, false), kTripling, fee));  // 432-block buckets from 1,000
  EXPECT_TRUE(is_canonical_crossing(step(1296, 3000, false), kTripling, fee));
  EXPECT_FALSE(is_canonical_crossing(step(864, 3001, false), kTripling, fee));
  EXPECT_FALSE(is_canonical_crossing(step(864, 3000, true), kTripling, fee));
  // With a zero interval no height above 0 is a bucket, so an anchor of 864 no longer qualifies.
  EXPECT_FALSE(is_canonical_crossing(step(864, 3000, false), AnchorBucketRule{1, 0, 0}, fee));
}

}  // namespace drp318_fee_rule_test
