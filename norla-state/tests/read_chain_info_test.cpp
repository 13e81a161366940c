// Block-template chain information from the tip and its ancestors: time bounds by network and clock, the
// minimum-difficulty spacing of test networks, and the solution rate.
#include <gtest/gtest.h>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

using namespace statesvc_read;
using norla_chain::DateTime32;
using norla_chain::parameters::Network;
using norla_chain::block::Hash;

// `n` ancestors 150 s apart, the newest at `tip_time`, at the network's easiest difficulty.
std::vector<std::pair<norla_chain::work::CompactDifficulty, norla_chain::DateTime>> relevant(const Network& network,
                                                                                            std::int64_t tip_time,
                                                                                            std::size_t n = 30) {
  std::vector<std::pair<norla_chain::work::CompactDifficulty, norla_chain::DateTime>> out;
  const auto easiest = norla_chain::work::target_difficulty_limit(network).to_compact();
  // Entries run newest first: index 0 is the tip itself and entry i lies i * 150 s before it. With
  // the default 30 entries the oldest is 29 * 150 = 4,350 s before the tip, which leaves more than
  // the 11 times the median needs.
  for (std::size_t i = 0; i < n; ++i)
    out.emplace_back(easiest, norla_chain::datetime_from_unix(tip_time - static_cast<std::int64_t>(i) * 150));
  return out;
}

// Each row hands a made-up chain and an explicit clock straight to the calculation, so no database
// or real time affects the outcome.
TEST(ReadChainInfo, TimeBoundsFollowTheNetworkAndTheClock) {
  const std::int64_t tip_time = 1'800'000'000;
  const std::int64_t median = tip_time - 5 * 150;  // the 6th newest of 11 times, 150 s apart
  const Hash tip_hash{};
  // A null `error` marks a row that must succeed. In a failing row the three times are never read,
  // so their zeros carry no meaning, and a negative `max_time` skips the exact check of the
  // maximum.
  struct Case {
    const char* name;
    Network network;
    std::int64_t now;
    const char* error;
    std::int64_t min_time, cur_time, max_time;
  };
  // In the first row the clock, tip + 100, lies between median + 1 and median + 5400 (tip + 4650),
  // so it is kept unchanged as the current time. The regtest clock is 100,000 s past the tip, yet
  // the expected current time is still median + 1, which shows that the clock is ignored there.
  const std::vector<Case> cases = {
      {"mainnet: max is the median plus 5400", Network::mainnet(), tip_time + 100, nullptr, median + 1, tip_time + 100,
       median + 5400},
      {"mainnet: clock far behind the median", Network::mainnet(), median - 7200, "median-time-past is too far ahead of the local clock", 0,
       0, 0},
      {"regtest: current time is the minimum", Network::default_regtest(), tip_time + 100'000, nullptr, median + 1,
       median + 1, -1},  // the maximum depends on the regtest spacing rules
  };
  for (const auto& c : cases) {
    // The height passed is the tip's own, while the times returned are for the block after it. The
    // clock is narrowed to 32 bits, which holds these values of about 1.8 billion.
    auto r = read::chain_info_from_relevant_chain(relevant(c.network, tip_time), Height(1'000'000), tip_hash, c.network,
                                                  nullptr, {}, DateTime32(static_cast<std::uint32_t>(c.now)));
    if (c.error) {
      // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT lets the
      // loop go on.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    // A new block must be later than the median time, hence the extra second: 1,799,999,250 + 1
    // here.
    EXPECT_EQ(r.value().min_time.timestamp(), c.min_time) << c.name;
    EXPECT_EQ(r.value().cur_time.timestamp(), c.cur_time) << c.name;
    if (c.max_time >= 0) {
      EXPECT_EQ(r.value().max_time.timestamp(), c.max_time) << c.name;
    }
    EXPECT_LE(r.value().min_time.timestamp(), r.value().cur_time.timestamp()) << c.name;
    // This ordering also covers the regtest row, whose maximum has no exact expectation.
    EXPECT_LE(r.value().cur_time.timestamp(), r.value().max_time.timestamp()) << c.name;
    EXPECT_EQ(r.value().tip_height, Height(1'000'000));
  }
  // A tip at the greatest height leaves no valid height for the next block, so an error is
  // expected instead of a wrapped value.
  auto top = read::chain_info_from_relevant_chain(relevant(Network::mainnet(), tip_time), Height(Height::MAX_VALUE),
                                                  tip_hash, Network::mainnet(), nullptr, {}, DateTime32(tip_time));
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().message, "next block height is out of range");
}

TEST(ReadChainInfo, TestnetMinimumDifficultySpacingMovesTheTimes) {
  const Network testnet = Network::default_testnet();
  const std::uint32_t height = 2'000'000;
  // The spacing is looked up for the height after the tip, because the template describes that
  // block.
  const auto spacing = norla_chain::parameters::minimum_difficulty_spacing_for_height(testnet, height + 1);
  if (!spacing) GTEST_SKIP() << "no minimum-difficulty spacing at this height";
  const std::int64_t tip_time = 1'800'000'000;
  // The clock is past the tip time plus the spacing: the minimum moves past that point.
  const std::int64_t now = tip_time + spacing->count() + 1000;
  auto r = read::chain_info_from_relevant_chain(relevant(testnet, tip_time), Height(height), Hash{}, testnet, nullptr, {},
                                                DateTime32(static_cast<std::uint32_t>(now)));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The minimum starts one second past the boundary and the early case below ends exactly on it,
  // so the two time ranges meet without sharing a second.
  EXPECT_EQ(r.value().min_time.timestamp(), tip_time + spacing->count() + 1);
  EXPECT_EQ(r.value().cur_time.timestamp(), now);
  // Before that point the maximum is cut to it.
  const std::int64_t early = tip_time + 10;
  // Same chain and height as before; the clock alone changes, from 1000 s past the boundary to 10
  // s after the tip.
  r = read::chain_info_from_relevant_chain(relevant(testnet, tip_time), Height(height), Hash{}, testnet, nullptr, {},
                                           DateTime32(static_cast<std::uint32_t>(early)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().max_time.timestamp(), tip_time + spacing->count());
  EXPECT_EQ(r.value().cur_time.timestamp(), early);
}

TEST(ReadChainInfo, AnsweredFromTheStateAndSolutionRate) {
  // Four finalized blocks have heights 0 to 3, which is why the tip is expected at 3.
  ReadFixture s(4);
  auto r = s.ask(norla_state::ReadRequest::ChainInfo{});
  ASSERT_TRUE(r.ok()) << r.error().message;
  // This reference points into `r`, so `r` must not be reassigned while `info` is in use.
  const auto& info = r.value().get_if<norla_state::ReadResponse::ChainInfo>()->info;
  EXPECT_EQ(info.tip_height, Height(3));
  EXPECT_EQ(info.tip_hash, s.fixture.blocks[3]->hash());
  // The fixture blocks above genesis share one time: over them there is no time span, so no rate.
  auto rate = s.ask(norla_state::ReadRequest::SolutionRate{2, std::nullopt});
  ASSERT_TRUE(rate.ok());
  // The request itself succeeds; a rate that can't be computed is an empty optional, not an error.
  EXPECT_FALSE(rate.value().get_if<norla_state::ReadResponse::SolutionRate>()->rate);
  ReadFixture empty(0);
  // An empty state also gives an absent rate, whereas the chain information request below fails
  // with a message.
  EXPECT_FALSE(empty.ask(norla_state::ReadRequest::SolutionRate{}).value().get_if<norla_state::ReadResponse::SolutionRate>()->rate);
  auto none = empty.ask(norla_state::ReadRequest::ChainInfo{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "Norla's state is empty, wait until it syncs to the chain tip");
}

TEST(ReadChainInfo, BestTipHeaderAndCommitmentChecks) {
  ReadFixture s(4);
  const auto& f = s.fixture.blocks;
  // Kept in a local because both blocks below are built from its raw pointer.
  const auto history = s.db().finalized_history_tree();
  // Built to extend the finalized tip at height 3, with the commitment its history tree needs.
  auto good = nfs_test::make_block(f[3]->hash(), {nfs_test::coinbase(4, {nfs_test::out(1, nfs_test::p2pkh(1))})},
                                   s.network(), history.get(), 4, 900);
  // Differs from `good` in the parent hash alone, so a refusal can be put down to the parent.
  auto wrong_parent = nfs_test::make_block(f[2]->hash(), {nfs_test::coinbase(4, {nfs_test::out(1, nfs_test::p2pkh(1))})},
                                           s.network(), history.get(), 4, 900);
  struct Case {
    const char* name;
    std::shared_ptr<const Block> block;
    std::uint32_t height;
    const char* error;  // none: accepted
  };
  // The last row reuses the accepted header with height 5 instead of 4: the height has to be the
  // tip's plus one even when the parent matches, and either mismatch gives the same message.
  for (const auto& c : std::vector<Case>{{"extends the tip", good, 4, nullptr},
                                         {"another parent", wrong_parent, 4, "header does not extend the committed best tip"},
                                         {"wrong height", good, 5, "header does not extend the committed best tip"}}) {
    auto r = s.ask(norla_state::ReadRequest::CheckBestTipHeader{Height(c.height), c.block->header});
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  const auto nu5 = norla_chain::parameters::network_upgrade_activation_height(
      norla_chain::parameters::NetworkUpgrade::Nu5, s.network());
  auto checked = s.ask(norla_state::ReadRequest::CheckBestTipBlockCommitments{good});
  // The candidate is at height 4, so the outcome depends on whether NU5 is active by then on the
  // fixture's network. Both outcomes are covered, and the test holds if that activation height
  // changes.
  if (nu5 && *nu5 <= 4) {
    EXPECT_TRUE(checked.ok()) << checked.error().message;
  } else {
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, "block is before the NU5 block commitments");
  }
  // A block without a coinbase height.
  auto headless = std::make_shared<Block>();
  // Borrowing the valid header leaves the missing coinbase as the reason for refusal.
  headless->header = good->header;
  auto no_height = s.ask(norla_state::ReadRequest::CheckBestTipBlockCommitments{headless});
  ASSERT_FALSE(no_height.ok());
  EXPECT_EQ(no_height.error().message, "block has no coinbase height");
  // A malformed request without its block or header is refused, not a crash.
  EXPECT_FALSE(s.ask(norla_state::ReadRequest::CheckBestTipBlockCommitments{nullptr}).ok());
  // Height 4 is the right next height, so the null header is what gets refused.
  EXPECT_FALSE(s.ask(norla_state::ReadRequest::CheckBestTipHeader{Height(4), nullptr}).ok());
}

}  // namespace
