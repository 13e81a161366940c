// The pinned chain view over a state written by norla-state: finality floors, the hash cache and the
// requests it saves, reorganisations through the non-finalized state, and the block and transaction reads.
#include <gtest/gtest.h>

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "state_fixture.hpp"

namespace chain_view_test {

using namespace chain_fixture;
using kirrow_chain::ChainError;
using kirrow_chain::ChainView;

TEST(ChainView, PinOnAnEmptyStateIsSourceUnavailable) {
  // A database without even the genesis block.
  disk_test::TempDir dir;
  norla_state::Config config;
  config.cache_dir = dir.path() / "cache";
  auto opened = norla_state::service::finalized_state::FinalizedState::open(config, norla_chain::parameters::Network::default_regtest(), false);
  ASSERT_TRUE(opened.ok());
  auto [sender, receiver] = norla_state::service::watch_channel<nfs::NonFinalizedState>(
      nfs::NonFinalizedState(norla_chain::parameters::Network::default_regtest()));
  auto service = std::make_shared<norla_state::service::read::ReadStateService>(opened.value().db(), std::move(receiver));
  kirrow_chain::ChainBackend backend{kirrow_chain::ReadStateHandle(service, nullptr, false), wallet_regtest(), std::nullopt};
  auto view = ChainView::pin(backend);
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().kind, ChainError::Kind::SourceUnavailable);
  EXPECT_EQ(view.error().message(), "chain source unavailable: the chain state has no tip yet");
}

TEST(ChainView, CacheResolvesNonFinalHeightsOnceAndSkipsRequestsAboveTheTip) {
  NodeState node(3);
  const auto blocks = node.extend(node.finalized_hash(3), 8);  // heights 4..11, tip 11
  auto pinned = ChainView::pin(node.backend());
  ASSERT_TRUE(pinned.ok());
  const ChainView& view = pinned.value();
  EXPECT_EQ(view.tip().height, 11u);
  EXPECT_EQ(view.finality_floor(), 0u);

  auto count = [&](std::uint32_t h) {
    const std::size_t before = view.requests_sent();
    auto r = view.block_hash_at(h);
    EXPECT_TRUE(r.ok());
    return std::make_pair(r.ok() ? r.value() : std::nullopt, view.requests_sent() - before);
  };
  // The tip is cached from the start; one above it is none, without a request.
  EXPECT_EQ(count(11), std::make_pair(std::optional(h32(blocks[7]->hash())), std::size_t{0}));
  EXPECT_EQ(count(12).second, 0u);
  EXPECT_FALSE(count(12).first.has_value());
  // tip-5 walks five headers back and caches tip-1 .. tip-5; tip-3 then costs nothing; tip-7 two more.
  EXPECT_EQ(count(6), std::make_pair(std::optional(h32(blocks[2]->hash())), std::size_t{5}));
  EXPECT_EQ(count(8), std::make_pair(std::optional(h32(blocks[4]->hash())), std::size_t{0}));
  EXPECT_EQ(count(4), std::make_pair(std::optional(h32(blocks[0]->hash())), std::size_t{2}));
  EXPECT_EQ(view.cached_heights(), 8u);
  // Height 0 is final (floor 0): one best-chain request, nothing cached.
  EXPECT_EQ(count(0), std::make_pair(std::optional(h32(node.finalized_hash(0))), std::size_t{1}));
  EXPECT_EQ(view.cached_heights(), 8u);
  // Copies share the cache.
  ChainView copy = view;
  const std::size_t before = copy.requests_sent();
  EXPECT_TRUE(copy.block_hash_at(5).ok());
  EXPECT_EQ(copy.requests_sent() - before, 0u);
}

TEST(ChainView, FinalityFloorFollowsTheTip) {
  // 999, 1000 and 1001 blocks on genesis: floors 0, 0 and 1.
  NodeState node(999);
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{999, 0}, {1000, 0}, {1001, 1}};
  for (const auto& [tip, floor] : cases) {
    while (node.finalized.tip() < tip) node.finalized.commit_next();
    auto view = ChainView::pin(node.backend());
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view.value().tip().height, tip);
    EXPECT_EQ(view.value().finality_floor(), floor) << tip;
  }
  // At tip 1001, height 1 is final (one request, uncached) and height 2 is resolved through the cache.
  auto view = ChainView::pin(node.backend());
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view.value().block_hash_at(1).value(), std::optional(h32(node.finalized_hash(1))));
  EXPECT_EQ(view.value().cached_heights(), 1u);
}

TEST(ChainView, ReorgAwayFromThePinnedTipExpiresUncachedHeightsOnly) {
  NodeState node(2);
  const Hash base = node.finalized_hash(2);
  const auto a = node.extend(base, 4, 1);  // heights 3..6 on branch A
  auto pinned = ChainView::pin(node.backend());
  ASSERT_TRUE(pinned.ok());
  const ChainView& view = pinned.value();
  ASSERT_EQ(view.tip(), (kirrow_chain::BlockId{6, h32(a[3]->hash())}));
  // Height 5 is cached before the reorganisation.
  ASSERT_EQ(view.block_hash_at(5).value(), std::optional(h32(a[2]->hash())));

  // Branch B forks after height 3 and overtakes A.
  const auto b = node.extend(a[0]->hash(), 5, 2);  // heights 4..8
  auto now = view.current_tip();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value()->hash, h32(b[4]->hash()));
  EXPECT_EQ(view.tip().height, 6u);  // a view never refreshes itself

  // Cached heights keep the pinned chain's hashes.
  EXPECT_EQ(view.block_hash_at(5).value(), std::optional(h32(a[2]->hash())));
  // Height 4 is walked from cached height 5, which lies on the replaced branch: expired.
  auto gone = view.block_hash_at(4);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, ChainError::Kind::ViewExpired);
  EXPECT_EQ(gone.error().message(), "chain view expired: pinned block reorged away during resolve");
  // A fresh view follows B; its walk from below the fork point succeeds.
  auto fresh = ChainView::pin(node.backend());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value().block_hash_at(3).value(), std::optional(h32(a[0]->hash())));
  EXPECT_EQ(fresh.value().block_hash_at(4).value(), std::optional(h32(b[0]->hash())));
  // Final heights answer from the node's current best chain: height 0 at a floor of 0.
  EXPECT_EQ(view.block_hash_at(0).value(), std::optional(h32(node.finalized_hash(0))));
}

TEST(ChainView, BlocksHeadersAndTransactionsAcrossChains) {
  NodeState node(2);
  const auto a = node.extend(node.finalized_hash(2), 2, 1);  // 3, 4
  const auto b = node.extend(node.finalized_hash(2), 3, 2);  // 3', 4', 5' (best)
  auto pinned = ChainView::pin(node.backend());
  ASSERT_TRUE(pinned.ok());
  const ChainView& view = pinned.value();
  ASSERT_EQ(view.tip().hash, h32(b[2]->hash()));

  // A header of a side-chain block, with the hash of its serialization.
  auto header = view.block_header(h32(a[1]->hash()));
  ASSERT_TRUE(header.ok());
  ASSERT_TRUE(header.value().has_value());
  EXPECT_EQ(header.value()->hash.bytes, h32(a[1]->hash()));
  EXPECT_EQ(header.value()->previous_block_hash, h32(a[0]->hash()));
  // An unknown hash is none, not an error.
  auto unknown = view.block_header(kirrow_chain::Hash32{9});
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown.value().has_value());

  // A full block at a non-final height of the pinned chain, parsed by the wallet's reader.
  auto block = view.block_at(4);
  ASSERT_TRUE(block.ok()) << block.error().message();
  ASSERT_TRUE(block.value().has_value());
  EXPECT_EQ(block.value()->header.hash.bytes, h32(b[1]->hash()));
  EXPECT_EQ(block.value()->coinbase_height, 4u);
  EXPECT_FALSE(view.block_at(6).value().has_value());

  // Best-chain transactions come from `transaction`; `any_chain_transaction` answers only side chains.
  const auto best_tx = b[1]->transactions[0]->hash().bytes;
  const auto side_tx = a[1]->transactions[0]->hash().bytes;
  auto mined = view.transaction(best_tx);
  ASSERT_TRUE(mined.ok());
  ASSERT_TRUE(mined.value().has_value());
  EXPECT_EQ(mined.value()->height, 4u);
  EXPECT_FALSE(view.any_chain_transaction(best_tx).value().has_value());
  auto side = view.any_chain_transaction(side_tx);
  ASSERT_TRUE(side.ok());
  ASSERT_TRUE(side.value().has_value());
  EXPECT_EQ(side.value()->block_hash, h32(a[1]->hash()));
  EXPECT_FALSE(view.transaction(side_tx).value().has_value());

  // The lookup finds each where it is, best chain first; without a node client the mempool step is an
  // error rather than a silent miss.
  auto found_best = kirrow_chain::get_transaction(view, best_tx);
  ASSERT_TRUE(found_best.ok()) << found_best.error().message();
  const auto* in_best = std::get_if<kirrow_chain::InBestChain>(&found_best.value()->location);
  ASSERT_NE(in_best, nullptr);
  EXPECT_EQ(in_best->height, 4u);
  EXPECT_EQ(in_best->block_hash, std::optional(h32(b[1]->hash())));
  EXPECT_EQ(found_best.value()->tx.txid().bytes, best_tx);
  auto found_side = kirrow_chain::get_transaction(view, side_tx);
  ASSERT_TRUE(found_side.ok()) << found_side.error().message();
  const auto* in_side = std::get_if<kirrow_chain::InSideChain>(&found_side.value()->location);
  ASSERT_NE(in_side, nullptr);
  EXPECT_EQ(in_side->block_hash, h32(a[1]->hash()));
  auto nowhere = kirrow_chain::get_transaction(view, kirrow_chain::Hash32{7});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().kind, ChainError::Kind::Backend);

  // The fork point is the first locator hash on the best chain, in the caller's order.
  auto fork = view.find_fork_point({h32(a[1]->hash()), h32(a[0]->hash()), h32(node.finalized_hash(2))});
  ASSERT_TRUE(fork.ok());
  EXPECT_EQ(fork.value(), std::optional(kirrow_chain::BlockId{2, h32(node.finalized_hash(2))}));
  EXPECT_FALSE(view.find_fork_point({h32(a[1]->hash())}).value().has_value());
}

}  // namespace chain_view_test
