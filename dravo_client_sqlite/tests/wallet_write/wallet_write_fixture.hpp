/*
 * Builds a random run of blocks and, alongside it, a record of the leaves each pool should hold,
 * so that stored trees can be checked against an independent answer. `make_run` sets up the leaves
 * before the run and their frontiers, then has `fill_pool` add each block's commitments to both
 * the block and the record. `reference_tree` later replays one pool's record into an in-memory
 * tree. Leaf positions are implied by order: the prior leaves come first, then the run's. All
 * randomness comes from the caller's generator, so the same seed and shape repeat the same run.
 */
#pragma once
// Runs of scanned blocks with random commitments for the write path's tests, and a reference tree per
// pool (the shard tree over the in-memory store, fed one leaf at a time) to compare the wallet's trees with.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "../commitment_tree/shard_fixture.hpp"
#include "dravo_client_backend/data_api/low_level/put_blocks.hpp"
#include "shardtree/store/memory.hpp"
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

namespace dravo_client_sqlite::wallet::ll_test {

namespace ll = dravo_client_backend::data_api::ll::wallet;
namespace scan = dravo_client_backend::scanning;
namespace ct = commitment_tree;
using incrementalmerkletree::LeafMarking;
using Ret = ll::Retention;
using ll::BlockHeight;
using ll::Position;

template <class H>
using RefTree = shardtree::ShardTree<H, shardtree::InMemoryShardStorage<H, std::uint32_t>, 32, 16>;

// One pool's leaves as the run produced them, for the reference.
template <class H>
struct PoolLeaves {
  std::vector<H> prior;                        // leaves before the run
  // Entry i sits at tree position `prior.size() + i`.
  std::vector<std::pair<H, Ret>> run;          // in position order
  // Holds no position while the pool is still empty.
  std::map<BlockHeight, std::optional<Position>> state_at;  // last position after each height (P too)
};

template <class H>
ll::PoolFrontier<H> frontier_of(const std::vector<H>& leaves) {
  ll::PoolFrontier<H> f;
  // `append` reports whether the leaf was taken, and a refusal fails the test. An empty list gives
  // an empty frontier.
  for (const auto& l : leaves) EXPECT_TRUE(f.append(l));
  return f;
}

// Random commitments for each block: `max_per_block` at most, roughly one in `marked_one_in` marked;
// the block's last commitment carries its checkpoint.
template <class H, class Data>
void fill_pool(Data& d, PoolLeaves<H>& leaves, std::uint64_t& next_value, BlockHeight h, std::mt19937& rng,
               unsigned max_per_block, unsigned marked_one_in) {
  // The count runs from 0 to `max_per_block` inclusive, so 2 can give 0, 1 or 2. A maximum of zero
  // draws nothing from the generator.
  const unsigned n = max_per_block == 0 ? 0 : rng() % (max_per_block + 1);
  for (unsigned i = 0; i < n; ++i) {
    // `marked_one_in` must not be zero, since it is the divisor here.
    const bool marked = rng() % marked_one_in == 0;
    Ret r = i + 1 == n ? Ret::checkpoint(h, marked ? LeafMarking::Marked : LeafMarking::None)
                       : (marked ? Ret::marked() : Ret::ephemeral());
    // The counter is shared by all pools of a run, so no two leaves have the same value.
    const H node = ct::test::node<H>(next_value++);
    d.commitments.emplace_back(node, r);
    leaves.run.emplace_back(node, r);
  }
  d.final_tree_size = static_cast<std::uint32_t>(leaves.prior.size() + leaves.run.size());
  // Recorded even when the block added nothing, in which case it repeats the previous position. A
  // pool with 37 leaves has its last one at 36.
  leaves.state_at[h] = d.final_tree_size == 0 ? std::nullopt : std::optional<Position>(d.final_tree_size - 1);
}

struct BlockRun {
  ll::PriorChainState prior;
  std::vector<scan::ScannedBlock> blocks;
  PoolLeaves<ll::VelmontNode> velmont;
  PoolLeaves<ll::TesmaraNode> tesmara;
  PoolLeaves<ll::TesmaraNode> harvenel;
};

// The defaults cover blocks 1001 to 1300. The arrays are in the order Velmont, Tesmara, Harvenel,
// and Tesmara starts from an empty tree.
struct RunShape {
  BlockHeight prior_height = 1000;
  unsigned blocks = 300;
  std::array<unsigned, 3> prior_sizes{37, 0, 5};
  std::array<unsigned, 3> max_per_block{2, 2, 1};
  unsigned marked_one_in = 5;
};

inline BlockRun make_run(const RunShape& shape, std::mt19937& rng, std::uint64_t first_value = 1) {
  BlockRun run;
  std::uint64_t v = first_value;
  // With the default shape Velmont takes values 1 to 37 and Harvenel 38 to 42, so the run's own
  // leaves start at 43.
  for (unsigned i = 0; i < shape.prior_sizes[0]; ++i) run.velmont.prior.push_back(ct::test::node<ll::VelmontNode>(v++));
  for (unsigned i = 0; i < shape.prior_sizes[1]; ++i) run.tesmara.prior.push_back(ct::test::node<ll::TesmaraNode>(v++));
  for (unsigned i = 0; i < shape.prior_sizes[2]; ++i)
    run.harvenel.prior.push_back(ct::test::node<ll::TesmaraNode>(v++));
  run.prior.height = shape.prior_height;
  run.prior.velmont = frontier_of(run.velmont.prior);
  run.prior.tesmara = frontier_of(run.tesmara.prior);
  run.prior.harvenel = frontier_of(run.harvenel.prior);
  auto last_of = [](std::size_t n) { return n == 0 ? std::nullopt : std::optional<Position>(n - 1); };
  // The prior height needs an entry too: the first block's change is judged against it, and the
  // reference tree gets a checkpoint there.
  run.velmont.state_at[shape.prior_height] = last_of(run.velmont.prior.size());
  run.tesmara.state_at[shape.prior_height] = last_of(run.tesmara.prior.size());
  run.harvenel.state_at[shape.prior_height] = last_of(run.harvenel.prior.size());
  for (unsigned i = 0; i < shape.blocks; ++i) {
    scan::ScannedBlock b;
    b.height = shape.prior_height + 1 + i;
    b.hash.bytes[0] = static_cast<std::uint8_t>(b.height);
    b.hash.bytes[1] = static_cast<std::uint8_t>(b.height >> 8);
    b.hash.bytes[2] = static_cast<std::uint8_t>(b.height >> 16);
    b.time = 1'700'000'000 + b.height;
    // The pools draw from one generator and one value counter, so changing this order changes the
    // run a given seed produces.
    fill_pool(b.velmont, run.velmont, v, b.height, rng, shape.max_per_block[0], shape.marked_one_in);
    fill_pool(b.tesmara, run.tesmara, v, b.height, rng, shape.max_per_block[1], shape.marked_one_in);
    fill_pool(b.harvenel, run.harvenel, v, b.height, rng, shape.max_per_block[2], shape.marked_one_in);
    run.blocks.push_back(std::move(b));
  }
  return run;
}

// The reference tree: every leaf inserted alone, and a checkpoint at every height of the run.
template <class H>
RefTree<H> reference_tree(const PoolLeaves<H>& leaves) {
  // The checkpoint limit is far above the 301 heights of a default run, so the reference prunes
  // none and can answer for each height the wallet kept.
  RefTree<H> t(shardtree::InMemoryShardStorage<H, std::uint32_t>(), 100000);
  std::uint64_t p = 0;
  // Inserts a leaf as a level 0 subtree at position `p`. Since `p` only counts calls, the prior
  // leaves must go in before the run's.
  auto put = [&](const H& h, shardtree::RetentionFlags flags) {
    shardtree::LocatedPrunableSubtree<H> leaf{incrementalmerkletree::Address(ll::Level(0), p),
                                              shardtree::PrunableSubtree<H>::leaf({h, flags})};
    EXPECT_TRUE(t.insert_tree(std::move(leaf), {}).ok());
    ++p;
  };
  for (const auto& h : leaves.prior) put(h, shardtree::RetentionFlags());
  for (const auto& [h, r] : leaves.run) put(h, shardtree::RetentionFlags::from_retention(r));
  // Checkpoints come from the recorded states, so heights where this pool gained nothing have one
  // as well, pointing at the same leaf as the height before or at the empty tree.
  for (const auto& [height, pos] : leaves.state_at)
    EXPECT_TRUE(t.store().add_checkpoint(height, pos ? shardtree::Checkpoint::at_position(*pos)
                                                     : shardtree::Checkpoint::empty()).ok());
  return t;
}

}  // namespace dravo_client_sqlite::wallet::ll_test
