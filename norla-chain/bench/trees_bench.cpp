#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/mulvec/tree.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/tesmara/tree.hpp"
#include "norla_chain/velmont/tree.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace trees_bench {

using namespace norla_chain;

namespace {
std::vector<velmont::tree::Node> velmont_leaves(std::size_t n) {
  std::mt19937_64 rng(1);
  std::vector<velmont::tree::Node> v(n);
  for (auto& x : v) {
    for (auto& b : x.b) b = static_cast<std::uint8_t>(rng());
    x.b[31] &= 0x0f;
  }
  return v;
}
}  // namespace

// 65,536 Velmont commitments into an empty tree: one full subtree, chunk roots reduced in parallel.
static void BM_tree_batch_insert(benchmark::State& st) {
  auto leaves = velmont_leaves(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    velmont::tree::NoteCommitmentTree t;
    auto r = velmont::tree::velmont_append_batch(t, leaves);
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_tree_batch_insert)->Arg(65536)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same for the Tesmara pool: chunk roots computed layer by layer with one batched MerkleCRH call each.
static void BM_tree_batch_insert_tesmara(benchmark::State& st) {
  std::vector<tesmara::Node> leaves;
  for (const auto& v : velmont_leaves(static_cast<std::size_t>(st.range(0)))) leaves.push_back(*tesmara::Node::from_bytes(v.b));
  for (auto _ : st) {
    tesmara::tree::NoteCommitmentTree t;
    auto r = tesmara::tree::batch::append_batch(t, std::span<const tesmara::Node>(leaves));
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_tree_batch_insert_tesmara)->Arg(65536)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// One block's few Harvenel commitments appended to a tree of a thousand, and the new root: a syncing node's
// per-block tree work (the root's 32 hashes dominate).
static void BM_tree_block_append_tesmara(benchmark::State& st) {
  std::vector<tesmara::Node> leaves;
  for (const auto& v : velmont_leaves(1024 + 6)) leaves.push_back(*tesmara::Node::from_bytes(v.b));
  tesmara::tree::NoteCommitmentTree base;
  if (!tesmara::tree::batch::append_batch(base, std::span<const tesmara::Node>(leaves).first(1024))) {
    st.SkipWithError("the tree refused its leaves");
    return;
  }
  const auto block = std::span<const tesmara::Node>(leaves).subspan(1024, static_cast<std::size_t>(st.range(0)));
  // With `cold`, the caches are filled with other data before each block, as a node's proof checks do between
  // its blocks: the hash's tables (3.4 MB) are then read from memory.
  std::vector<std::uint64_t> other(st.range(1) != 0 ? (64u << 20) / 8 : 0);
  for (auto _ : st) {
    if (!other.empty()) {
      st.PauseTiming();
      for (std::size_t i = 0; i < other.size(); i += 8) other[i] += i;
      benchmark::DoNotOptimize(other.data());
      st.ResumeTiming();
    }
    tesmara::tree::NoteCommitmentTree t(base);
    auto r = tesmara::tree::batch::append_batch(t, block);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(t.root());
  }
}
BENCHMARK(BM_tree_block_append_tesmara)
    ->ArgNames({"leaves", "cold"})
    ->Args({6, 0})
    ->Args({1, 0})
    ->Args({6, 1})
    ->Unit(benchmark::kMicrosecond);

static void BM_tree_mulvec_append(benchmark::State& st) {
  mulvec::tree::NoteCommitmentTree t;
  std::array<std::uint8_t, 32> cm{};
  for (auto _ : st) {
    cm[0]++;
    benchmark::DoNotOptimize(t.append(cm));
  }
}
BENCHMARK(BM_tree_mulvec_append);

// One block appended to a Nu5-era history tree (leaf, merges, peak pruning and MMR rebuild).
static void BM_history_append(benchmark::State& st) {
  parameters::ConfiguredRegtestParameters cfg;
  cfg.activation_heights = parameters::ConfiguredActivationHeights{}
                               .set(parameters::NetworkUpgrade::Lunderset, 1)
                               .set(parameters::NetworkUpgrade::Worsel, 1)
                               .set(parameters::NetworkUpgrade::Nu5, 1);
  const auto net = parameters::new_regtest(cfg).value();
  history_tree::HistoryTree t;
  std::uint32_t h = 1;
  auto block = [&](std::uint32_t height) {
    history_tree::HistoryBlock b;
    b.height = block::Height(height);
    b.hash.bytes[0] = static_cast<std::uint8_t>(height);
    b.time = 1'700'000'000 + height;
    b.difficulty_bits = 0x1f07ffff;
    return b;
  };
  history_tree::TreeRoots roots;
  for (; h < 1000; ++h) (void)t.push(net, block(h), roots);
  for (auto _ : st) {
    auto r = t.push(net, block(h++), roots);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_history_append);

}  // namespace trees_bench
