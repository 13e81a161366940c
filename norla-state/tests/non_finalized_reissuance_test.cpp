// From the reissuance height on, a commit checks the coinbase against the subsidy of the parent's pools.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"

namespace {

using namespace nfs_test;

// Tests the limit from both sides: one unit above the miner's share is refused, the exact share is
// accepted. Both blocks build on the same finalized tip.
TEST(NonFinalizedReissuance, TheCoinbaseMayClaimTheSubsidyAndNoMore) {
  norla_chain::parameters::ConfiguredRegtestParameters config;
  norla_chain::parameters::ConfiguredActivationHeights heights;
  // Activating these upgrades at height 1 puts the first block after the finalized tip under their
  // rules, so no filler blocks are needed.
  for (auto u : {norla_chain::parameters::NetworkUpgrade::Cravensole, norla_chain::parameters::NetworkUpgrade::Velmont,
                 norla_chain::parameters::NetworkUpgrade::Farrund, norla_chain::parameters::NetworkUpgrade::Lunderset,
                 norla_chain::parameters::NetworkUpgrade::Worsel, norla_chain::parameters::NetworkUpgrade::Nu5,
                 norla_chain::parameters::NetworkUpgrade::Nu6, norla_chain::parameters::NetworkUpgrade::Nu7})
    heights[u] = 1;
  config.activation_heights = heights;
  config.nsm_reissuance_height = 1;
  auto network = norla_chain::parameters::new_regtest(config);
  ASSERT_TRUE(network.ok()) << network.error().message();
  FinalizedFixture f(*network);
  // Guards the setup: if reissuance were not active at height 1, the checks below would exercise a
  // different subsidy rule.
  ASSERT_TRUE(norla_chain::parameters::nsm_reissuance_active(1, f.network));
  nfs::NonFinalizedState state(f.network);

  // The block at height 1 has the finalized tip as its parent, so the parent's pools are the
  // finalized ones. They must be read before the subsidy, which is computed from them.
  const auto pools = f.db().finalized_value_pool();
  auto subsidy = norla_chain::subsidy::block_subsidy_at_height(1, f.network, pools);
  ASSERT_TRUE(subsidy.ok());
  auto miner = norla_chain::subsidy::miner_subsidy(1, f.network, *subsidy);
  ASSERT_TRUE(miner.ok());

  // The smallest possible excess, so an off-by-one in the comparison would show.
  auto greedy = block_on(f, state, f.tip_hash(), {}, static_cast<std::uint64_t>(miner->value()) + 1);
  auto r = state.commit_new_chain(prepared(greedy), f.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VK::InvalidSubsidy) << r.error().message();
  EXPECT_NE(r.error().message().find("invalid block subsidy, funding stream, or miner fee payment in block"), std::string::npos);
  // The refused block must leave no chain behind; the next block then starts from the same empty
  // state.
  EXPECT_EQ(state.chain_count(), 0u);

  auto fair = block_on(f, state, f.tip_hash(), {}, static_cast<std::uint64_t>(miner->value()));
  auto ok = state.commit_new_chain(prepared(fair), f.db());
  EXPECT_TRUE(ok.ok()) << ok.error().message();
}

}  // namespace
