/*
 * Pins the subsidy arithmetic of whole networks: where halvings start, what each block pays, who
 * receives the founders' share, and how unissued money is paid out again later. Most expectations
 * are literal numbers, often on both sides of a boundary. Halving heights determine the subsidy
 * per height, scheduled_issuance adds those subsidies up, and the reissuance height depends on
 * what that total leaves unissued. Besides the built-in networks, mainnet_without_nu7 and regtest
 * configurations supply schedules where an upgrade is absent or moved.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;

namespace {

// Mainnet's schedule without Nu7, as a configured network with Mainnet's subsidy constants.
Network mainnet_without_nu7() {
  // The list stops at Nu6, and its heights are Mainnet's, so the first two halvings must come out
  // the same as on Network::mainnet().
  ConfiguredActivationHeights h;
  h.set(U::BeforeCravensole, 1).set(U::Cravensole, 347'500).set(U::Velmont, 419'200).set(U::Farrund, 653'600);
  h.set(U::Lunderset, 903'000).set(U::Worsel, 1'046'400).set(U::Nu5, 1'687'104).set(U::Nu6, 2'726'400);
  // Steps that can fail return a result, unwrapped by value(). The genesis checkpoint takes its
  // hash from a fresh builder's provisional record, and the second checkpoint sits one block below
  // Worsel.
  auto b = ParametersBuilder()
               .with_network_magic({7, 7, 7, 7}).value()
               .with_activation_heights(h).value()
               .with_funding_streams({}).value()
               .with_lockbox_disbursements({})
               .with_checkpoints(ConfiguredCheckpoints::explicit_list(
                   {{0, ParametersBuilder().provisional().genesis_hash()}, {1'046'399, BlockHash{1}}}))
               .value();
  return std::move(b).to_network().value();
}

}  // namespace

TEST(ParamsSubsidy, MainnetHalvings) {
  const Network m = Network::mainnet();
  EXPECT_EQ(halving_start_height(0, m), Height{0});
  // Slow start adds 10,000 to the 840,000-block interval, which gives 850,000 before adjustment.
  // The 196,400 blocks left after Farrund at 653,600 are doubled: 653,600 + 392,800 = 1,046,400.
  EXPECT_EQ(halving_start_height(1, m), Height{1'046'400});
  EXPECT_EQ(halving_start_height(2, m), Height{2'726'400});
  // At Nu7, height 3,543,405, there are 862,995 blocks left before 4,406,400, where this halving
  // would otherwise fall. They are stretched threefold: 3,543,405 + 2,588,985 = 6,132,390. The
  // next interval is 3 x 1,680,000 = 5,040,000.
  EXPECT_EQ(halving_start_height(3, m), Height{6'132'390});
  EXPECT_EQ(halving_start_height(4, m), Height{11'172'390});
  EXPECT_FALSE(halving_start_height(1000, m).has_value());
  struct Case {
    Height h;
    std::uint32_t index;
  } cases[] = {{0, 0},         {9'999, 0},     {10'000, 0},    {653'599, 0},
               {1'046'399, 0}, {1'046'400, 1}, {2'726'400, 2}, {6'132'389, 2},
               {6'132'390, 3}, {11'172'390, 4}};
  // A halving's start height already has the new index: 1,046,399 gives 0 and 1,046,400 gives 1.
  for (const auto& c : cases) EXPECT_EQ(halving_index(c.h, m), c.index) << c.h;
  EXPECT_EQ(halving_index(653'599, m), (653'599u - 10'000u) / 840'000u);
  EXPECT_EQ(first_halving_height(m), 1'046'400u);
}

TEST(ParamsSubsidy, HalvingsWithoutNu7) {
  const Network n = mainnet_without_nu7();
  EXPECT_EQ(halving_start_height(1, n), Height{1'046'400});
  EXPECT_EQ(halving_start_height(2, n), Height{2'726'400});
  // Without the Nu7 stretch the interval stays 1,680,000: 2,726,400 + 1,680,000 = 4,406,400.
  EXPECT_EQ(halving_start_height(3, n), Height{4'406'400});
  EXPECT_EQ(halving_start_height(4, n), Height{6'086'400});
  // No Nu7 and no configured height: no reissuance.
  EXPECT_FALSE(n.parameters()->calculated_reissuance_height().has_value());
  EXPECT_FALSE(reissuance_height(n).has_value());
  EXPECT_EQ(nsm_fee_contribution(5'000'000, n, 10), 0);
}

TEST(ParamsSubsidy, NoFarrundMeansNoHalvingHeights) {
  // The builder refuses a schedule without Farrund, so look at one through the provisional record.
  ParametersBuilder b = ParametersBuilder()
                            .with_activation_heights(ConfiguredActivationHeights{}.set(U::BeforeCravensole, 1))
                            .value();
  // provisional() hands out the record without the checks of to_network and leaves b usable, which
  // the refusal below relies on.
  const Network n = Network::configured(std::make_shared<const Parameters>(b.provisional()));
  EXPECT_EQ(halving_start_height(0, n), Height{0});
  EXPECT_FALSE(halving_start_height(1, n).has_value());
  EXPECT_FALSE(halving_start_height(5, n).has_value());
  auto r = std::move(b).to_network();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().builder_error()->kind, ParametersBuilderError::Kind::InvalidHalvingInterval);
}

TEST(ParamsSubsidy, SubsidyBeforeReissuance) {
  const Network m = Network::mainnet();
  EXPECT_EQ(mainnet_reissuance_height(), Height{8'939'664});
  EXPECT_EQ(block_subsidy_before_reissuance(0, m).value(), 0);
  EXPECT_EQ(block_subsidy_before_reissuance(1, m).value(), 62'500);
  // Below 10,000 the ramp pays 62,500 x height; from 10,000 on it pays 62,500 x (height + 1). The
  // multiple 10,000 is skipped, and the ramp reaches 1,250,000,000 at 19,999.
  EXPECT_EQ(block_subsidy_before_reissuance(9'999, m).value(), 62'500 * 9'999);
  EXPECT_EQ(block_subsidy_before_reissuance(10'000, m).value(), 62'500 * 10'001);
  EXPECT_EQ(block_subsidy_before_reissuance(20'000, m).value(), 1'250'000'000);
  EXPECT_EQ(block_subsidy_before_reissuance(653'600, m).value(), 625'000'000);
  EXPECT_EQ(block_subsidy_before_reissuance(1'046'400, m).value(), 312'500'000);
  // 208,333,333 is a third of 625,000,000, rounded down. Two halvings have passed, so it is
  // shifted right twice to 52,083,333; after the third it is 26,041,666.
  EXPECT_EQ(block_subsidy_before_reissuance(3'543'405, m).value(), 208'333'333 >> 2);
  EXPECT_EQ(block_subsidy_before_reissuance(8'939'663, m).value(), 26'041'666);
  // One block past the last accepted height. The function is given no pool values, so it refuses
  // and reports the height instead of an amount.
  auto refused = block_subsidy_before_reissuance(8'939'664, m);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SubsidyError::Kind::ParentChainValuePoolsRequired);
  EXPECT_EQ(refused.error().height, 8'939'664u);
  EXPECT_EQ(refused.error().message(),
            "the block subsidy at height 8939664 depends on the chain value pools after its parent block");
  EXPECT_EQ(refused.error().debug_string(), "ParentChainValuePoolsRequired(Height(8939664))");
  // The halving-schedule part itself has no refusal.
  EXPECT_EQ(halving_schedule_subsidy(8'939'664, m).value(), 26'041'666);
  // Production: genesis pays the pre-Farrund base, every later block the Nu7 base.
  const Network b = Network::brelm();
  EXPECT_EQ(halving_schedule_subsidy(0, b).value(), 1'250'000'000);
  EXPECT_EQ(halving_schedule_subsidy(1, b).value(), 208'333'333);
  // This equals 1 + 839,999 x 6: genesis uses one block of an 840,000-block interval, and the rest
  // are stretched twofold for Farrund and threefold for Nu7.
  EXPECT_EQ(halving_start_height(1, b), Height{5'039'995});
  EXPECT_EQ(halving_schedule_subsidy(5'039'994, b).value(), 208'333'333);
  EXPECT_EQ(halving_schedule_subsidy(5'039'995, b).value(), 104'166'666);
}

TEST(ParamsSubsidy, SubsidyErrorTexts) {
  using K = SubsidyError::Kind;
  struct Case {
    K kind;
    std::string text;
  } cases[] = {
      {K::NoCoinbase, "no coinbase transaction in block"},
      {K::FundingStreamNotFound, "funding stream expected output not found"},
      {K::FoundersRewardNotFound, "founders reward output not found"},
      {K::OneTimeLockboxDisbursementNotFound, "one-time lockbox disbursement output not found"},
      {K::InvalidMinerFees, "miner fees are invalid"},
      {K::Overflow, "addition of amounts overflowed"},
      {K::Underflow, "subtraction of amounts underflowed"},
      {K::UnsupportedHeight, "unsupported height"},
      {K::InvalidAmount, "invalid amount"},
  };
  for (const auto& c : cases) EXPECT_EQ(SubsidyError::of(c.kind).message(), c.text);
  // Other has no fixed text and shows the string from its own field.
  SubsidyError other = SubsidyError::of(K::Other);
  other.other = "anything";
  EXPECT_EQ(other.message(), "anything");
}

TEST(ParamsSubsidy, MainnetFoundersSlots) {
  const Network m = Network::mainnet();
  auto slot_address = [&](Height h) { return founders_payout_address(m, h); };
  // A slot is 17,709 blocks wide and numbered height / 17,709, so 17,708 is still in slot 0.
  EXPECT_EQ(slot_address(1), slot_address(17'708));
  EXPECT_NE(slot_address(17'708), slot_address(17'709));
  EXPECT_EQ(slot_address(653'599), slot_address(653'600));  // both slot 36
  // After Farrund the adjusted height counts: 653,600 + (1,011,046 - 653,600) / 2 = 832,323 = 47 x
  // 17,709, the first height of slot 47. One block earlier gives 832,322, still slot 46.
  EXPECT_NE(slot_address(1'011'045), slot_address(1'011'046));
  EXPECT_EQ(slot_address(1'011'046), slot_address(1'046'399));  // slot 47
  EXPECT_EQ(slot_address(17'709 * 36), slot_address(653'599));
  // Slots 0 and 47 are different addresses; the address form is Mainnet P2SH ("t3").
  ASSERT_TRUE(slot_address(1).has_value());
  EXPECT_EQ(slot_address(1)->kind(), PayoutAddress::Kind::PayToScriptHash);
  EXPECT_EQ(slot_address(1)->to_string().substr(0, 2), "t3");
  // Past the last slot: none.
  EXPECT_FALSE(slot_address(2'000'000).has_value());
}

TEST(ParamsSubsidy, BrelmFoundersAddress) {
  const Network b = Network::brelm();
  EXPECT_FALSE(founders_payout_address(b, 0).has_value());
  auto a1 = founders_payout_address(b, 1);
  ASSERT_TRUE(a1.has_value());
  EXPECT_EQ(a1->kind(), PayoutAddress::Kind::PayToPublicKeyHash);
  EXPECT_EQ(a1->to_string().substr(0, 2), "tm");
  EXPECT_EQ(a1->to_string().size(), 35u);
  // The last height still gives the address of height 1, whereas Mainnet's slots have run out by
  // 2,000,000.
  EXPECT_EQ(founders_payout_address(b, kMaxHeight), a1);
}

TEST(ParamsSubsidy, NsmAmounts) {
  const Network m = Network::mainnet();
  // The contribution is 60% of the fees, rounded down: 9 gives 5.4, so 5, and 16 gives 9.6, so 9.
  struct Fee {
    Amount fees, contribution;
  } fees[] = {{1, 0}, {2, 1}, {9, 5}, {10, 6}, {16, 9}, {kMaxMoney, kMaxMoney / 10 * 6}};
  for (const auto& f : fees) EXPECT_EQ(nsm_fee_contribution(3'543'405, m, f.fees), f.contribution) << f.fees;
  EXPECT_EQ(nsm_fee_contribution(3'543'404, m, 1'000), 0);

  const Height r = *mainnet_reissuance_height();
  EXPECT_EQ(nsm_issuance(r - 1, m, 10'000'000'000), 0);
  EXPECT_EQ(nsm_issuance(r, m, 0), 0);
  EXPECT_EQ(nsm_issuance(r, m, 1), 1);  // rounded up
  // The third argument is the reserve, and the rate is 1,375 per 10,000,000,000 of it. The full
  // supply gives 210,000 x 1,375 = 288,750,000.
  EXPECT_EQ(nsm_issuance(r, m, 10'000'000'000), 1'375);
  EXPECT_EQ(nsm_issuance(r, m, kMaxMoney), 2'100'000'000'000'000 / 10'000'000'000 * 1'375);
  EXPECT_FALSE(nsm_reissuance_active(r - 1, m));
  EXPECT_TRUE(nsm_reissuance_active(r, m));

  // Before Nu7 the coefficient is 4,126: a network whose configured reissuance height precedes Nu7
  // cannot be built, so use regtest with Nu7 late and the reissuance at Nu7.
  ConfiguredRegtestParameters cfg;
  cfg.activation_heights = ConfiguredActivationHeights{}.set(U::Nu7, 1'000);
  cfg.nsm_reissuance_height = 1'000;
  const Network reg = new_regtest(cfg).value();
  // The numerator is 4,126 x 1,680,000, so the rate grows as the halving interval shrinks:
  // 6,931,680,000 / 864 rounds down to 8,022,777. Over Mainnet's 5,040,000 the same division gives
  // 1,375.
  EXPECT_EQ(nsm_issuance(1'000, reg, 10'000'000'000), 6'931'680'000 / (3 * 288) * 1);  // interval 3 x 288
  EXPECT_EQ(nsm_issuance(999, reg, 10'000'000'000), 0);
}

TEST(ParamsSubsidy, NsmSeeds) {
  EXPECT_EQ(one_time_nsm_seed(Network::mainnet()), 36'858'445'520);
  EXPECT_EQ(one_time_nsm_seed(Network::default_testnet()), 55'768'414'957);
  EXPECT_EQ(one_time_nsm_seed(Network::brelm()), 0);
  ConfiguredRegtestParameters cfg;
  cfg.initial_nsm_value_balance = 42;
  EXPECT_EQ(one_time_nsm_seed(new_regtest(cfg).value()), 42);
}

TEST(ParamsSubsidy, ReissuanceHeights) {
  // The default test network and the production network both list Nu7, so both have one.
  EXPECT_TRUE(default_testnet_parameters()->calculated_reissuance_height().has_value());
  const Network b = Network::brelm();
  ASSERT_TRUE(b.parameters()->calculated_reissuance_height().has_value());
  const Height r = *b.parameters()->calculated_reissuance_height();
  EXPECT_EQ(compute_reissuance_height(b).value(), r);
  // The search contract: first height after halving 3 (and not before Nu7) whose smoothed issuance
  // falls below the halving subsidy.
  EXPECT_GT(r, *halving_start_height(3, b));
  EXPECT_LT(r, *halving_start_height(4, b));
  // The reserve is what the schedule leaves unissued after the parent block, h - 1, and is held at
  // 0 or above. Adding 9,999,999,999 before dividing rounds up, as nsm_issuance does: a reserve of
  // 1 gives 1.
  auto smoothed = [&](Height h) {
    const __int128 reserve = kMaxMoney - scheduled_issuance(h - 1, b).value();
    return static_cast<Amount>((std::max<__int128>(reserve, 0) * 1'375 + 9'999'999'999) / 10'000'000'000);
  };
  EXPECT_LT(smoothed(r), halving_schedule_subsidy(r, b).value());
  EXPECT_GE(smoothed(r - 1), halving_schedule_subsidy(r - 1, b).value());
  // Regtest without Nu7 has none.
  EXPECT_FALSE(Network::default_regtest().parameters()->calculated_reissuance_height().has_value());
}

TEST(ParamsSubsidy, ScheduledIssuance) {
  const Network m = Network::mainnet();
  // Slow start: 62,500 x (0 + 1 + ... + 9,999) + 62,500 x (10,001 + ... + 20,000).
  const std::int64_t ramp = 62'500 * (std::int64_t{9'999} * 10'000 / 2) + 62'500 * ((std::int64_t{10'001} + 20'000) * 10'000 / 2);
  // Heights 10,000 to 19,999 pay the multiples 10,001 to 20,000. The ramp totals
  // 12,500,000,000,000, as much as 10,000 blocks at the full 1,250,000,000.
  EXPECT_EQ(scheduled_issuance(19'999, m).value(), ramp);
  EXPECT_EQ(scheduled_issuance(20'000, m).value(), ramp + 1'250'000'000);
  EXPECT_EQ(scheduled_issuance(0, m).value(), 0);
  // Sum by brute force over one halving boundary and one upgrade boundary.
  std::int64_t sum = scheduled_issuance(653'590, m).value();
  // scheduled_issuance includes the height it is given, so the loop starts one above it. Nine
  // blocks pay 1,250,000,000 and eleven, from Farrund on, pay 625,000,000.
  for (Height h = 653'591; h <= 653'610; ++h) sum += halving_schedule_subsidy(h, m).value();
  EXPECT_EQ(sum, scheduled_issuance(653'610, m).value());
  sum = scheduled_issuance(1'046'390, m).value();
  for (Height h = 1'046'391; h <= 1'046'410; ++h) sum += halving_schedule_subsidy(h, m).value();
  EXPECT_EQ(sum, scheduled_issuance(1'046'410, m).value());
  // The whole schedule stays within MAX_MONEY.
  EXPECT_LE(scheduled_issuance(kMaxHeight, m).value(), kMaxMoney);
}
