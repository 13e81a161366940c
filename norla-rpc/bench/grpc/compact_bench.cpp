// The light-wallet hot paths: a block reduced to its compact form (both forms), and the mempool exclusion
// check over a large exclude list.
#include <benchmark/benchmark.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/primitives/node_rules.hpp"
#include "norla_rpc/glimmerd/service.hpp"

namespace {

namespace lw = norla_rpc::glimmerd;

// The result holds txs + 1 transactions: the coinbase, then a v6, v5, v1 cycle by i % 3, so 300
// gives 100 of each version. The generator's seed is fixed, which keeps the input the same from
// run to run.
norla_chain::block::Block shielded_block(std::size_t txs) {
  tx_fixtures::Rng r(1);
  norla_chain::block::Block b;
  b.header = chain_test::test_header(36);
  b.transactions.push_back(chain_test::share(chain_test::coinbase_data(100)));
  for (std::size_t i = 0; i < txs; ++i) {
    b.transactions.push_back(chain_test::share(i % 3 == 0 ? tx_fixtures::v6(r) : i % 3 == 1 ? tx_fixtures::v5(r)
                                                                                              : tx_fixtures::v1(r)));
  }
  return b;
}

void BM_BlockToCompact(benchmark::State& state) {
  const auto block = shielded_block(static_cast<std::size_t>(state.range(0)));
  const auto hash = block.hash();
  const auto form = state.range(1) == 0 ? lw::CompactForm::Full : lw::CompactForm::NullifiersOnly;
  for (auto _ : state) {
    auto c = lw::block_to_compact(block, hash, 100, {1, 2, 3}, form);
    benchmark::DoNotOptimize(c);
  }
  // Items are the generated transactions; the coinbase is converted too but not counted.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The second argument picks the form: 0 is Full, 1 is NullifiersOnly.
BENCHMARK(BM_BlockToCompact)->Args({300, 0})->Args({300, 1});

void BM_ExcludedMempoolIds(benchmark::State& state) {
  tx_fixtures::Rng r(2);
  std::vector<lw::Bytes32> ids(static_cast<std::size_t>(state.range(0)));
  for (auto& id : ids) id = r.bytes<32>();
  std::vector<lw::Bytes> exclude;
  // The modulo reuses ids from the start once they run out, so at least one id is required.
  for (std::size_t i = 0; i < lw::MAX_EXCLUDE_ENTRIES; ++i) {
    const auto& id = ids[i % ids.size()];
    const std::size_t n = 1 + i % 8;  // entries of 1 to 8 bytes
    // Each entry is the tail of an id: i = 2 gives n = 3, bytes 29 to 31. Among 5,000 random ids
    // about 20 share any one-byte tail (5000 / 256).
    exclude.emplace_back(id.end() - static_cast<std::ptrdiff_t>(n), id.end());
  }
  for (auto _ : state) {
    auto e = norla_chain::primitives::excluded_mempool_ids(ids, exclude);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExcludedMempoolIds)->Arg(5000);

}  // namespace
