// The light difficulty rule against the node's own context check on the production network: both
// must name the same compact value for every window, or a light wallet would accept a branch the node
// refuses (or the reverse).
#include <gtest/gtest.h>

#include <random>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_state/service/check/difficulty.hpp"
#include "zavi_engine/light_headers.hpp"

namespace zavi_engine::light {
namespace difficulty_cross_test {

namespace check = norla_state::service::check;

TEST(DifficultyCross, LightRuleEqualsTheNodeRule) {
  const std::uint32_t seed = 20261228;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto network = norla_chain::parameters::Network::brelm();
  const platform::U256 limit = production_limit();
  // Compact values from the limit down; times that move fast, slowly or backwards.
  const std::uint32_t bits_choices[] = {0x200fffff, 0x200c0000, 0x2008abcd, 0x1f7fffff, 0x1f123456, 0x1e7fffff};
  const int steps[] = {0, 1, 25, 60, 400, -30, 3000};
  for (int round = 0; round < 400; ++round) {
    // Heights around the switch to the 102-block mean and far past it.
    const std::uint32_t height = round < 250 ? 1 + static_cast<std::uint32_t>(round) : 1000 + rng() % 100000;
    const std::size_t size = std::min<std::size_t>(height, kContextDepth);
    HeaderWindow window;
    std::vector<check::ContextItem> context;  // newest first
    std::uint32_t time = 1'700'000'000;
    const std::uint32_t fixed_bits = bits_choices[rng() % std::size(bits_choices)];
    const bool mixed = rng() % 2 == 0;
    for (std::size_t i = 0; i < size; ++i) {
      time = static_cast<std::uint32_t>(static_cast<std::int64_t>(time) + steps[rng() % std::size(steps)]);
      const std::uint32_t bits = mixed ? bits_choices[rng() % std::size(bits_choices)] : fixed_bits;
      WindowEntry e;
      e.header.time = time;
      e.header.bits = bits;
      e.target = compact_to_target(bits).value();
      window.push_back(e);
      context.insert(context.begin(), {norla_chain::work::CompactDifficulty(bits), norla_chain::datetime_from_unix(time)});
    }
    const std::uint32_t median = window_median_time(window, 0);
    const auto ctx = check::DifficultyAdjustmentContext::from_header_time(
        norla_chain::datetime_from_unix(median + 1), norla_chain::block::Height{height - 1}, network, context);
    EXPECT_EQ(expected_bits(window, height, median, limit), check::expected_difficulty_threshold(ctx).bits())
        << "round " << round << " height " << height;
  }
}

}  // namespace difficulty_cross_test
}  // namespace zavi_engine::light
