// Whole-operation benchmarks of the shard tree over the in-memory store, with the cheap test hash
// (so that the figures show the tree's own cost rather than a pool hash).
#include <benchmark/benchmark.h>

#include <vector>

#include "incrementalmerkletree/testing.hpp"
#include "shardtree/batch.hpp"
#include "shardtree/shardtree.hpp"
#include "shardtree/store/memory.hpp"

namespace {

using namespace shardtree;
using H = incrementalmerkletree::testing::TestHash;
using Ret = Retention<uint32_t>;
using Store = InMemoryShardStorage<H, uint32_t>;
using Tree = ShardTree<H, Store>;
using incrementalmerkletree::LeafMarking;

// Blocks of 100 leaves, each ending in a checkpoint; one leaf in 1,000 is the wallet's own.
std::vector<std::pair<H, Ret>> make_leaves(uint64_t start, uint64_t n) {
  std::vector<std::pair<H, Ret>> v;
  v.reserve(n);
  for (uint64_t p = start; p < start + n; ++p) {
    Ret r = (p % 1000 == 7) ? Ret::marked() : Ret::ephemeral();
    if (p % 100 == 99) r = Ret::checkpoint(static_cast<uint32_t>(p / 100), (p % 1000 == 7) ? LeafMarking::Marked : LeafMarking::None);
    v.emplace_back(H::from_u64(p), r);
  }
  return v;
}

void append(Tree& t, uint64_t start, const std::vector<std::pair<H, Ret>>& leaves) {
  auto it = leaves.cbegin();
  Position pos(start);
  while (it != leaves.cend()) {
    auto built = build_from_leaves<H, uint32_t>(pos, Tree::subtree_addr(pos).position_range_end(), Level(16), it,
                                                leaves.cend());
    auto r = t.insert_tree(std::move(built->subtree), std::move(built->checkpoints));
    if (!r.ok()) std::abort();
    pos = built->last_position + 1;
    it = built->remainder;
  }
}

void BM_insert_tree(benchmark::State& state) {
  auto leaves = make_leaves(0, static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    Tree t(Store(), 100);
    append(t, 0, leaves);
    benchmark::DoNotOptimize(t.store().shards().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_insert_tree)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

// Eight full shards and part of a ninth; the newest checkpoint lies inside the last shard.
Tree& big_tree() {
  static Tree t = [] {
    Tree x(Store(), 100);
    uint64_t n = 8 * 65536 + 5000;
    append(x, 0, make_leaves(0, n));
    return x;
  }();
  return t;
}

// With an empty cap every query computes each shard's root.
void BM_root_as_of_checkpoint_cold(benchmark::State& state) {
  Tree& t = big_tree();
  uint32_t id = t.store().checkpoint_at_depth(0).value()->first;
  for (auto _ : state) {
    (void)t.store().put_cap(PrunableSubtree<H>());
    auto r = t.root_as_of_checkpoint(id);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_root_as_of_checkpoint_cold)->Name("BM_root_as_of_checkpoint/cold_cap")->Unit(benchmark::kMicrosecond);

void BM_root_as_of_checkpoint_warm(benchmark::State& state) {
  Tree& t = big_tree();
  uint32_t id = t.store().checkpoint_at_depth(0).value()->first;
  // Witnessing a note with the caching form stores the roots of its siblings above the shard
  // level in the cap, as the wallet does when it spends.
  (void)t.auth_path_at_checkpoint(Position(525007), id);
  for (auto _ : state) {
    auto r = t.root_as_of_checkpoint(id);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_root_as_of_checkpoint_warm)->Name("BM_root_as_of_checkpoint/warm_cap")->Unit(benchmark::kMicrosecond);

// The read-only witness over an empty cap: every sibling root above the shard level is computed
// from the shards.
void BM_witness(benchmark::State& state) {
  Tree& t = big_tree();
  (void)t.store().put_cap(PrunableSubtree<H>());
  Position p(525007);  // marked, in the newest shard
  for (auto _ : state) {
    auto w = t.auth_path_at_checkpoint_depth(p, 0);
    if (!w.ok() || !w.value()) std::abort();
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_witness)->Unit(benchmark::kMicrosecond);

// The memoising witness, in its steady state: the cap holds what earlier calls computed.
void BM_witness_caching(benchmark::State& state) {
  Tree& t = big_tree();
  uint32_t id = t.store().checkpoint_at_depth(0).value()->first;
  Position p(196007);  // marked, in a full shard
  for (auto _ : state) {
    auto w = t.auth_path_at_checkpoint(p, id);
    if (!w.ok() || !w.value()) std::abort();
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_witness_caching)->Unit(benchmark::kMicrosecond);

}  // namespace
