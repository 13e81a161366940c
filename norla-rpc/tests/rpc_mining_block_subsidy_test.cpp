// getblocksubsidy: the division of the subsidy around the main network's halvings and funding-stream
// changes with hand-computed amounts, the height choice and its errors, and the parent-dependent subsidy
// from the NSM reissuance height on.
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/mining/block_subsidy.hpp"

namespace {

using namespace norla_rpc;
using norla_chain::parameters::Network;

const BlockInfoSource kNoState = [](std::uint32_t) -> norla_state::service::read::ReadResult<std::optional<norla_state::BlockInfo>> {
  ADD_FAILURE() << "the subsidy before the reissuance height needs no parent";
  return std::optional<norla_state::BlockInfo>{};
};

struct Expected {
  std::uint32_t height;
  std::int64_t total, founders, miner, streams_total, lockbox_total;
  std::vector<std::pair<std::string, std::int64_t>> streams;  // recipient, value in the legacy order
  std::vector<std::int64_t> lockbox;
};

TEST(RpcMiningBlockSubsidy, MainnetAmountsAroundHalvingsAndStreamChanges) {
  const Network main = Network::mainnet();
  const std::vector<Expected> cases = {
      // Slow start: the ramp gives 12.5 DRV / 20000 per height step below the shift.
      {1, 62'500, 12'500, 50'000, 0, 0, {}, {}},
      // Before Farrund: 12.5 DRV, a fifth to the founders.
      {653'599, 1'250'000'000, 250'000'000, 1'000'000'000, 0, 0, {}, {}},
      // From Farrund (75 s blocks): half the subsidy per block.
      {653'600, 625'000'000, 125'000'000, 500'000'000, 0, 0, {}, {}},
      {1'046'399, 625'000'000, 125'000'000, 500'000'000, 0, 0, {}, {}},
      // First halving and Worsel: no founders' reward, 7 + 5 + 8 % to the three streams.
      {1'046'400,
       312'500'000,
       0,
       250'000'000,
       62'500'000,
       0,
       {{"Orvane", 21'875'000}, {"Dravo Foundation", 15'625'000}, {"Rezod Udivev", 25'000'000}},
       {}},
      // Second halving and Nu6: 12 % to the lockbox, 8 % to one stream.
      {2'726'400, 156'250'000, 0, 125'000'000, 12'500'000, 18'750'000, {{"Dravo Community Grants NU6", 12'500'000}}, {18'750'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    auto r = get_block_subsidy(main, c.height, std::nullopt, kNoState);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->total_block_subsidy_drib, c.total);
    EXPECT_EQ(r->founders_drib, c.founders);
    EXPECT_EQ(r->miner_drib, c.miner);
    EXPECT_EQ(r->funding_streams_total_drib, c.streams_total);
    EXPECT_EQ(r->lockbox_total_drib, c.lockbox_total);
    ASSERT_EQ(r->funding_streams.size(), c.streams.size());
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
      EXPECT_EQ(r->funding_streams[i].recipient, c.streams[i].first);
      EXPECT_EQ(r->funding_streams[i].value_drib, c.streams[i].second);
      EXPECT_TRUE(r->funding_streams[i].address.has_value());  // every mainnet stream pays an address
      EXPECT_FALSE(r->funding_streams[i].specification.empty());
    }
    ASSERT_EQ(r->lockbox_streams.size(), c.lockbox.size());
    for (std::size_t i = 0; i < c.lockbox.size(); ++i) {
      EXPECT_EQ(r->lockbox_streams[i].value_drib, c.lockbox[i]);
      EXPECT_FALSE(r->lockbox_streams[i].address.has_value());  // the lockbox has no address
    }
  }
}

TEST(RpcMiningBlockSubsidy, JsonShowsBothUnits) {
  auto r = get_block_subsidy(Network::mainnet(), 2'726'400, std::nullopt, kNoState);
  ASSERT_TRUE(r.ok());
  JsonWriter w;
  r->write(w);
  const std::string& j = w.str();
  EXPECT_NE(j.find("\"totalblocksubsidy\":1.5625"), std::string::npos) << j;
  EXPECT_NE(j.find("\"valueDrib\":18750000"), std::string::npos) << j;
}

TEST(RpcMiningBlockSubsidy, HeightChoiceAndItsErrors) {
  const Network main = Network::mainnet();
  struct Case {
    const char* name;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> tip;
    RpcError error;
  };
  const Case cases[] = {
      {"no height, empty state", std::nullopt, std::nullopt, {-1, "No blocks in state"}},
      {"above Height::MAX", 0x80000000u, std::uint32_t{5}, {-8, "heights must be less than or equal to Height::MAX"}},
      {"largest value", 0xffffffffu, std::nullopt, {-8, "heights must be less than or equal to Height::MAX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get_block_subsidy(main, c.height, c.tip, kNoState);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // Without a height the tip itself is described, not the next block.
  auto at_tip = get_block_subsidy(main, std::nullopt, 653'599u, kNoState);
  ASSERT_TRUE(at_tip.ok());
  EXPECT_EQ(at_tip->total_block_subsidy_drib, 1'250'000'000);
  // Genesis has no subsidy.
  auto genesis = get_block_subsidy(main, 0u, std::nullopt, kNoState);
  ASSERT_TRUE(genesis.ok());
  EXPECT_EQ(genesis->total_block_subsidy_drib, 0);
  EXPECT_EQ(genesis->miner_drib, 0);
}

// Reissuance starts at height 10, after Nu7 at 5 (a configured reissuance height cannot be 0, so the
// "height 0 has no parent block" answer is out of reach of a configured network).
Network regtest_with_reissuance() {
  using U = norla_chain::parameters::NetworkUpgrade;
  norla_chain::parameters::ConfiguredRegtestParameters cfg;
  cfg.activation_heights = norla_chain::parameters::ConfiguredActivationHeights{}.set(U::Nu5, 1).set(U::Nu7, 5);
  cfg.nsm_reissuance_height = 10;
  auto n = norla_chain::parameters::new_regtest(cfg);
  if (!n.ok()) throw std::runtime_error("regtest parameters refused");
  return *n;
}

TEST(RpcMiningBlockSubsidy, ReissuanceNeedsTheParentBlock) {
  const Network net = regtest_with_reissuance();
  std::vector<std::uint32_t> asked;
  norla_state::BlockInfo parent;
  const BlockInfoSource state = [&](std::uint32_t h) -> norla_state::service::read::ReadResult<std::optional<norla_state::BlockInfo>> {
    asked.push_back(h);
    if (h == 99) return platform::err(norla_state::service::read::ReadError::msg("state is shutting down"));
    if (h > 20) return std::optional<norla_state::BlockInfo>{};  // above the tip
    return std::optional<norla_state::BlockInfo>{parent};
  };
  // Below the reissuance height the parent is not asked for.
  ASSERT_TRUE(get_block_subsidy(net, 9u, std::nullopt, state).ok());
  EXPECT_TRUE(asked.empty());

  auto known = get_block_subsidy(net, 21u, std::nullopt, state);  // the block after the tip at 20
  ASSERT_TRUE(known.ok()) << known.error().message;
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{20}));

  auto beyond = get_block_subsidy(net, 22u, std::nullopt, state);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), (RpcError{-1, "the block subsidy is only known up to the block after the best chain tip "
                                          "from the NSM reissuance height"}));
  auto failed = get_block_subsidy(net, 100u, std::nullopt, state);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (RpcError{-1, "state is shutting down"}));
}

}  // namespace
