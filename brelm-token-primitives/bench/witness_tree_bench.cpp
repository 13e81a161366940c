// Appending 100,000 leaves to each witness tree, every tenth marked, and taking the root; the same
// with the marks of spent notes forgotten as the scan goes (what a wallet session does per block).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "brelm_token_primitives/witness_tree.hpp"

namespace {

using namespace brelm_token_primitives;

constexpr std::size_t kLeaves = 100'000;
constexpr std::size_t kBlock = 1'000;  // leaves per batch

std::vector<Bytes32> leaves() {
  std::mt19937_64 rng(42);
  std::vector<Bytes32> v(kLeaves);
  for (auto& b : v) {
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[31] &= 0x3f;
  }
  return v;
}

template <class Hash>
void BM_AppendWithMarks(benchmark::State& state) {
  const std::vector<Bytes32> in = leaves();
  const bool forget = state.range(0) != 0;
  std::size_t retained = 0;
  for (auto _ : state) {
    WitnessTree<Hash> t;
    std::vector<Bytes32> marked;
    for (std::size_t start = 0; start < kLeaves; start += kBlock) {
      std::vector<BatchMark> marks;
      for (std::size_t i = start; i < start + kBlock; i += 10) {
        marks.push_back({in[i], static_cast<std::uint32_t>(i)});
        marked.push_back(in[i]);
      }
      // Forget the marks of the previous batch: its notes were spent.
      std::vector<Bytes32> spent;
      if (forget && marked.size() > marks.size())
        spent.assign(marked.end() - static_cast<long>(2 * marks.size()), marked.end() - static_cast<long>(marks.size()));
      const auto r = t.append_batch(std::span(in).subspan(start, kBlock), marks, spent);
      if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    }
    benchmark::DoNotOptimize(t.root_bytes());
    retained = t.retained_node_count();
  }
  state.counters["retained_nodes"] = static_cast<double>(retained);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLeaves));
}
BENCHMARK(BM_AppendWithMarks<DepositRightHash>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendWithMarks<NoteCommitmentHash>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
