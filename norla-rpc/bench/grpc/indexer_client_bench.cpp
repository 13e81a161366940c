// The wallet's reading of one block message of the indexer stream: the block parsed and its hash
// recomputed from the header and compared with the one sent, for blocks of growing size.
#include <benchmark/benchmark.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_rpc/indexer_client/client.hpp"

namespace {

namespace ic = norla_rpc::indexer_client;

ic::BlockAndHash message(std::size_t txs) {
  tx_fixtures::Rng r(7);
  norla_chain::block::Block b;
  b.header = chain_test::test_header(36);
  b.transactions.push_back(chain_test::share(chain_test::coinbase_data(100)));
  for (std::size_t i = 0; i < txs; ++i) {
    b.transactions.push_back(chain_test::share(i % 2 == 0 ? tx_fixtures::v5(r) : tx_fixtures::v1(r)));
  }
  const auto h = b.hash();
  return {ic::Bytes(h.bytes.rbegin(), h.bytes.rend()), norla_chain::block::block_to_bytes(b)};
}

void BM_ConvertBlockMessage(benchmark::State& state) {
  const auto m = message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto converted = ic::convert_block_message(m);
    if (!converted) state.SkipWithError("the message was refused");
    benchmark::DoNotOptimize(converted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.data.size()));
}
BENCHMARK(BM_ConvertBlockMessage)->Arg(0)->Arg(10)->Arg(100);

}  // namespace
