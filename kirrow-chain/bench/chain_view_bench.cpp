// Resolving a non-final height on a fresh view: the walk back from the pinned tip through 999 headers
// (tip 1000, floor 0, height 1), each one read request to a state written by norla-state.
#include <benchmark/benchmark.h>

#include "state_fixture.hpp"

namespace {

// One state for both benchmarks, built on first use and destroyed at exit, which removes its files.
chain_fixture::NodeState& node_state() {
  static chain_fixture::NodeState node(1000);
  return node;
}

void BM_BlockHashAtWalk999Headers(benchmark::State& state) {
  const auto backend = node_state().backend();
  for (auto _ : state) {
    auto view = kirrow_chain::ChainView::pin(backend).value();
    auto hash = view.block_hash_at(1);
    if (!hash.ok() || !hash.value() || view.requests_sent() != 1000) state.SkipWithError("unexpected walk");
    benchmark::DoNotOptimize(hash);
  }
  state.SetItemsProcessed(state.iterations() * 999);
}
BENCHMARK(BM_BlockHashAtWalk999Headers)->Unit(benchmark::kMillisecond);

// The same heights again on the view that cached them: map lookups only.
void BM_BlockHashAtCached(benchmark::State& state) {
  auto view = kirrow_chain::ChainView::pin(node_state().backend()).value();
  (void)view.block_hash_at(1);
  std::uint32_t h = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(view.block_hash_at(h));
    h = h == 1000 ? 1 : h + 1;
  }
}
BENCHMARK(BM_BlockHashAtCached);

}  // namespace
