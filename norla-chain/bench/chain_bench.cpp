#include <benchmark/benchmark.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/work/equihash.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace chain_bench {

using namespace norla_chain;
using namespace norla_chain::block;

namespace {

// A block just under 2 MB: a coinbase and transparent version-1 transactions of mixed sizes.
const std::vector<std::uint8_t>& two_mb_block() {
  static const std::vector<std::uint8_t> bytes = [] {
    tx_fixtures::Rng r(42);
    Block b;
    b.header = chain_test::test_header();
    b.transactions.push_back(chain_test::share(chain_test::coinbase_data(5)));
    std::uint64_t size = b.dravo_serialized_size() + 2;
    for (;;) {
      auto t = chain_test::share(tx_fixtures::v1(r));
      const std::uint64_t s = *transaction::serialized_size(t->data());
      if (size + s > MAX_BLOCK_BYTES - 16) break;
      size += s;
      b.transactions.push_back(std::move(t));
    }
    return block_to_bytes(b);
  }();
  return bytes;
}

void BM_block_parse(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  const auto& bytes = two_mb_block();
  std::size_t txs = 0;
  for (auto _ : state) {
    SliceReader r(bytes);
    auto b = parallel ? read_block_from_slice(r) : read_block_sequential(r);
    if (!b.ok()) state.SkipWithError("block did not parse");
    txs = b->transactions.size();
    benchmark::DoNotOptimize(b);
    // Freeing the block's transactions is not part of the read.
    state.PauseTiming();
    { auto drop = std::move(b); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["transactions"] = static_cast<double>(txs);
  state.SetLabel(parallel ? "parallel" : "sequential");
}
BENCHMARK(BM_block_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_merkle_root(benchmark::State& state) {
  tx_fixtures::Rng r(7);
  std::vector<Bytes32> ids(37'037);
  for (auto& id : ids) id = r.bytes<32>();
  for (auto _ : state) benchmark::DoNotOptimize(merkle_root_from_ids(ids));
}
BENCHMARK(BM_merkle_root)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_header_hash(benchmark::State& state) {
  const auto block = brelm_genesis_block();
  for (auto _ : state) benchmark::DoNotOptimize(block->header->hash());
}
BENCHMARK(BM_header_hash);

// The Equihash (200, 9) check of a production header (the genesis header's solution).
void BM_header_solution_check(benchmark::State& state) {
  const auto block = brelm_genesis_block();
  for (auto _ : state) benchmark::DoNotOptimize(work::solution_check(*block->header).ok());
}
BENCHMARK(BM_header_solution_check);

// A production header read from its 1,487 bytes.
void BM_header_parse(benchmark::State& state) {
  const auto bytes = dravo_serialize_to_vec(*brelm_genesis_block()->header).value();
  for (auto _ : state) benchmark::DoNotOptimize(dravo_deserialize_from<Header>(bytes));
}
BENCHMARK(BM_header_parse);

}  // namespace

}  // namespace chain_bench
