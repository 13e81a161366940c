/*
 * Times extending a header chain by two headers, turning a target into work, and hashing two
 * 80-byte items under a tag, with the inputs built before each timed loop.
 */
#include <benchmark/benchmark.h>

#include "brelm_zavi/bitcoin_headers.hpp"
#include "platform/hex.hpp"

using namespace brelm_zavi;

namespace {

// Two 80-byte headers, 160 hex digits each: the first has the genesis hash as its parent and the
// second has the first, so their order matters.
const char* kBlocks12 =
    "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3"
    "c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299"
    "010000004860eb18bf1b1620e37e9490fc8a427514416fd75159ab86688e9a8300000000d5fdcc541e25de1c7a5addedf24858b8bb665c"
    "9f36ef744ee42c316022c90f9bb0bc6649ffff001d08d2bd61";

BitcoinHeaderChain genesis_chain() {
  BitcoinHeaderBootstrap b;
  b.header = bitcoin_genesis_header();
  b.times = {1231006505};
  b.period_start_time = 1231006505;
  // The total starts with the genesis block's own work: bits 0x1d00ffff give target 0xffff *
  // 2^208, and 2^256 / (target + 1) is 0x100010001.
  b.chainwork = block_work(target_from_bits(bitcoin_mainnet_params().pow_limit, 0x1d00ffff).value()).value().to_be_bytes();
  return bootstrap_header_chain(b).value();
}

void BM_AddTwoHeaderBatch(benchmark::State& state) {
  const BitcoinHeaderChain base = genesis_chain();
  const auto bytes = platform::hex_decode(kBlocks12).value();
  for (auto _ : state) {
    // Each pass starts again from genesis, where the first header attaches; this copy is part of
    // the measured time.
    BitcoinHeaderChain chain = base;
    auto r = add_bitcoin_headers(chain, bytes, 2, false, 0);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddTwoHeaderBatch);

void BM_BlockWork(benchmark::State& state) {
  const U256 target = target_from_bits(bitcoin_mainnet_params().pow_limit, 0x170331db).value();
  for (auto _ : state) benchmark::DoNotOptimize(block_work(target));
}
BENCHMARK(BM_BlockWork);

void BM_TaggedHash(benchmark::State& state) {
  const std::array<std::uint8_t, 80> item{};
  for (auto _ : state) benchmark::DoNotOptimize(zavi_tagged_hash("bitcoin-header-bootstrap-v1", {item, item}));
}
BENCHMARK(BM_TaggedHash);

}  // namespace
