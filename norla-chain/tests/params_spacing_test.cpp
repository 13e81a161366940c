#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/panic.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;

TEST(ParamsSpacing, SpacingWindowsAndSchedules) {
  EXPECT_EQ(target_spacing(U::Velmont).count(), 150);
  EXPECT_EQ(target_spacing(U::Farrund).count(), 75);
  EXPECT_EQ(target_spacing(U::Nu6_3).count(), 75);
  EXPECT_EQ(target_spacing(U::Nu8).count(), 25);
  const Network m = Network::mainnet();
  EXPECT_EQ(averaging_window_for_height(m, 3'543'404), 17u);
  EXPECT_EQ(averaging_window_for_height(m, 3'543'405), 102u);
  EXPECT_EQ(averaging_window_timespan_for_height(m, 100).count(), 2550);
  EXPECT_EQ(averaging_window_timespan_for_height(m, 653'600).count(), 1275);
  EXPECT_EQ(averaging_window_timespan_for_height(m, 3'543'405).count(), 2550);
  using P = std::pair<Height, Seconds>;
  EXPECT_EQ(target_spacings(Network::brelm()),
            (std::vector<P>{{0, Seconds(150)}, {1, Seconds(75)}, {1, Seconds(25)}}));
  // Default regtest has no Nu7.
  EXPECT_EQ(target_spacings(Network::default_regtest()), (std::vector<P>{{0, Seconds(150)}, {1, Seconds(75)}}));
}

TEST(ParamsSpacing, MinimumDifficultyRule) {
  const Network t = Network::default_testnet();
  EXPECT_FALSE(minimum_difficulty_spacing_for_height(t, 299'187).has_value());
  EXPECT_EQ(minimum_difficulty_spacing_for_height(t, 299'188), Seconds(900));
  EXPECT_EQ(minimum_difficulty_spacing_for_height(t, 584'000), Seconds(450));
  EXPECT_EQ(minimum_difficulty_spacing_for_height(t, 4'465'026), Seconds(450));
  EXPECT_FALSE(minimum_difficulty_spacing_for_height(Network::mainnet(), 4'000'000).has_value());
  for (Height h : {Height{0}, Height{299'188}, Height{10'000'000}})
    EXPECT_FALSE(minimum_difficulty_spacing_for_height(Network::brelm(), h).has_value());
  // Strictly greater than the spacing.
  EXPECT_FALSE(is_minimum_difficulty_block(t, 299'188, 1900, 1000));
  EXPECT_TRUE(is_minimum_difficulty_block(t, 299'188, 1901, 1000));
  EXPECT_FALSE(is_minimum_difficulty_block(Network::brelm(), 299'188, 1'000'000, 0));
}

TEST(ParamsSpacing, ExpectedDuration) {
  const Network m = Network::mainnet();
  EXPECT_EQ(expected_duration_between(m, 10, 5).count(), -750);
  EXPECT_EQ(expected_duration_between(m, 5, 10).count(), 750);
  EXPECT_EQ(expected_duration_between(m, 653'599, 653'601).count(), 150);
  EXPECT_EQ(expected_duration_between(m, 7, 7).count(), 0);
  EXPECT_EQ(expected_duration_between(m, 3'543'404, 3'543'406).count(), 50);
  EXPECT_EQ(expected_duration_between(Network::brelm(), 0, 3).count(), 75);  // every block after genesis is 25 s
}

using EstimatorTime = NetworkChainTipHeightEstimator::DateTime;
static EstimatorTime at_second(std::int64_t unix) { return EstimatorTime(std::chrono::seconds(unix)); }

TEST(ParamsSpacing, TipEstimatorSingleSpacing) {
  const std::int64_t T = 1'700'000'000;
  auto est = [&](EstimatorTime now) {
    return NetworkChainTipHeightEstimator(at_second(T), 1000, Seconds(75), {{0, Seconds(75)}}).estimate_height_at(now);
  };
  EXPECT_EQ(est(at_second(T + 749)), 1009u);
  EXPECT_EQ(est(at_second(T + 750)), 1010u);
  EXPECT_EQ(est(at_second(T - 1)), 999u);
  EXPECT_EQ(est(at_second(T)), 1000u);
  EXPECT_EQ(est(at_second(T - 75 * 2000)), 0u);  // clamped at 0
  // Fractions of a second count: any time before the block walks back to genesis and counts up again;
  // the last millisecond before the next spacing is still the same block.
  EXPECT_EQ(est(at_second(T) - std::chrono::milliseconds(1)), 999u);
  EXPECT_EQ(est(at_second(T + 74) + std::chrono::milliseconds(999)), 1000u);
  EXPECT_EQ(est(at_second(T + 75)), 1001u);
  // Clamped at the top.
  EXPECT_EQ(NetworkChainTipHeightEstimator(at_second(T), kMaxHeight - 5, Seconds(1), {{0, Seconds(1)}})
                .estimate_height_at(at_second(T + 100)),
            kMaxHeight);
}

TEST(ParamsSpacing, TipEstimatorWalksSpacingChanges) {
  const std::int64_t T = 1'700'000'000;
  std::vector<std::pair<Height, Seconds>> schedule = {{0, Seconds(150)}, {100, Seconds(75)}};
  NetworkChainTipHeightEstimator fwd(at_second(T), 50, Seconds(150), schedule);
  EXPECT_EQ(fwd.estimate_height_at(at_second(T + 150 * 49 + 75 * 10)), 109u);
  // Backwards across the change: from height 150 at T, 50 blocks at 75 s back to 99, then 150 s.
  NetworkChainTipHeightEstimator back(at_second(T), 150, Seconds(75), schedule);
  EXPECT_EQ(back.estimate_height_at(at_second(T - 75 * 51 - 150 * 9)), 90u);
  EXPECT_EQ(back.estimate_height_at(at_second(T - 75 * 10)), 140u);
  // From a network: production blocks are 25 s apart after genesis.
  NetworkChainTipHeightEstimator brelm(at_second(T), 10, Network::brelm());
  EXPECT_EQ(brelm.estimate_height_at(at_second(T + 250)), 20u);
  EXPECT_EQ(estimate_network_chain_tip_height(brelm, at_second(T + 24)), 10u);
}

// The estimator of a network starts from the spacing in force at the tip and walks the network's later changes.
TEST(ParamsSpacing, TipEstimatorOfANetwork) {
  const std::int64_t T = 1'700'000'000;
  const auto main = network_chain_tip_height_estimator_new(at_second(T), 653'590, Network::mainnet());
  EXPECT_EQ(main.estimate_height_at(at_second(T + 150 * 9)), 653'599u);
  EXPECT_EQ(main.estimate_height_at(at_second(T + 150 * 9 + 75 * 11)), 653'610u);  // 75 s from height 653600 on
  const auto after = network_chain_tip_height_estimator_new(at_second(T), 653'610, Network::mainnet());
  EXPECT_EQ(after.estimate_height_at(at_second(T + 75 * 4)), 653'614u);
}

// A move of the known block past the date-time range stops the program rather than wrapping around.
TEST(ParamsSpacing, TipEstimatorMovedOutOfTheDateTimeRange) {
  const std::vector<std::pair<Height, Seconds>> schedule = {{0, Seconds(150)}, {2'000'000'000, Seconds(75)}};
  const NetworkChainTipHeightEstimator far(at_second(0), 1, Seconds(150), schedule);
  EXPECT_THROW((void)far.estimate_height_at(at_second(1'000)), platform::Panic);
}
