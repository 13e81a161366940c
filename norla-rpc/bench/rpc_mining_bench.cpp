// submitblock's two ways to the block: the recent-template-body fast path (header read, body compared) and
// the full parse of the bytes, for blocks of a growing number of transactions.
#include <benchmark/benchmark.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_rpc/methods/mining/submit_block.hpp"

namespace {

// The regtest genesis header over `n` copies of its coinbase.
norla_chain::block::Block wide_block(std::size_t n) {
  const auto genesis = norla_chain::block::regtest_genesis_block();
  norla_chain::block::Block b{genesis->header, {}};
  for (std::size_t i = 0; i < n; ++i) b.transactions.push_back(genesis->transactions[0]);
  return b;
}

void BM_SubmittedBlockFromRecentBody(benchmark::State& state) {
  const auto block = wide_block(static_cast<std::size_t>(state.range(0)));
  const auto bytes = norla_chain::block::block_to_bytes(block);
  norla_rpc::ProposalCache bodies;
  bodies.remember(block, bytes);
  for (auto _ : state) {
    auto b = norla_rpc::submitted_block(bytes, &bodies);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_SubmittedBlockParsed(benchmark::State& state) {
  const auto block = wide_block(static_cast<std::size_t>(state.range(0)));
  const auto bytes = norla_chain::block::block_to_bytes(block);
  for (auto _ : state) {
    auto b = norla_rpc::submitted_block(bytes, nullptr);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_SubmittedBlockFromRecentBody)->Arg(1)->Arg(100)->Arg(2000);
BENCHMARK(BM_SubmittedBlockParsed)->Arg(1)->Arg(100)->Arg(2000);

}  // namespace
