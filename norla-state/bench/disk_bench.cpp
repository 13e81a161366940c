// Encoding of the location keys, and a block's worth of unspent outputs committed in one batch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "norla_state/service/finalized_state/disk_db.hpp"
#include "norla_state/service/finalized_state/disk_format/transparent.hpp"
#include "min_of.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace disk_bench {

namespace {

using namespace norla_state::service::finalized_state;

// Builds the one output that is stored under every key, so the entries of a batch differ in their
// keys alone.
norla_chain::transparent::Output p2pkh_output() {
  norla_chain::transparent::Output output;
  output.value = norla_chain::Amount<norla_chain::NonNegative>::from_i64(12'345).value();
  // OP_DUP OP_HASH160 <20-byte hash> OP_EQUALVERIFY OP_CHECKSIG
  std::vector<std::uint8_t> script(25, 0x42);
  // Bytes 3 to 22 keep the 0x42 filler as the hash; 0x14 is the push of those 20 bytes, and 3 + 20
  // + 2 gives the script's 25.
  script[0] = 0x76;
  script[1] = 0xa9;
  script[2] = 0x14;
  script[23] = 0x88;
  script[24] = 0xac;
  output.lock_script.bytes = std::move(script);
  return output;
}

void fill_utxo_batch(StateWriteBatch& batch, ColumnFamily utxos, std::uint32_t height,
                     const norla_chain::transparent::Output& output) {
  // Spreads the entries over 2,500 transactions with four outputs each: i = 9,999 gives
  // transaction 2,499, output 3. The keys are distinct and rise with i, and the transaction index
  // stays well within 16 bits.
  for (std::uint32_t i = 0; i < 10'000; ++i)
    batch.put(utxos, OutputLocation{{Height(height), TransactionIndex(static_cast<std::uint16_t>(i / 4))}, i % 4}, output);
}

void BM_TransactionLocationEncode(benchmark::State& state) {
  // The height changes on each pass, so the encoding cannot be computed once and reused. The index
  // is its low 16 bits, starting at 16,960 for 1,000,000.
  std::uint32_t h = 1'000'000;
  for (auto _ : state) {
    auto b = into_disk(TransactionLocation{Height(h), TransactionIndex(static_cast<std::uint16_t>(h))});
    benchmark::DoNotOptimize(b);
    ++h;
  }
}
// The added statistic is taken across repetitions, so it shows up only when the benchmark is run
// repeatedly.
BENCHMARK(BM_TransactionLocationEncode)->ComputeStatistics("min", min_of);

void BM_TransactionLocationDecode(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed.
  const auto b = into_disk(TransactionLocation{Height(1'234'567), TransactionIndex(513)});
  for (auto _ : state) {
    benchmark::DoNotOptimize(b);
    auto l = from_disk_bytes<TransactionLocation>(b);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_TransactionLocationDecode)->ComputeStatistics("min", min_of);

void BM_OutputLocationEncode(benchmark::State& state) {
  std::uint32_t h = 1'000'000;
  for (auto _ : state) {
    // The output index runs through 0 to 255 with the low byte of the height, starting at 64,
    // while the transaction index stays fixed.
    auto b = into_disk(OutputLocation{{Height(h), TransactionIndex(7)}, h & 0xff});
    benchmark::DoNotOptimize(b);
    ++h;
  }
}
BENCHMARK(BM_OutputLocationEncode)->ComputeStatistics("min", min_of);

void BM_OutputLocationDecode(benchmark::State& state) {
  const auto b = into_disk(OutputLocation{{Height(1'234'567), TransactionIndex(513)}, 3});
  for (auto _ : state) {
    benchmark::DoNotOptimize(b);
    auto l = from_disk_bytes<OutputLocation>(b);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_OutputLocationDecode)->ComputeStatistics("min", min_of);

// 10,000 pay-to-public-key-hash outputs, keyed by location, written to a temporary database in one batch.
void BM_UtxoBatchCommit10k(benchmark::State& state) {
  norla_state::Config config;
  config.ephemeral = true;
  auto db = StateDatabase::open(config, "state", platform::SemVer(29, 0, 0),
                                norla_chain::parameters::Network::default_regtest(), STATE_COLUMN_FAMILIES_IN_CODE,
                                false)
                .value();
  const ColumnFamily utxos = db.column_family("utxo_by_out_loc").value();
  const auto output = p2pkh_output();
  // Rises with each pass, so a batch inserts new keys instead of overwriting the previous ones;
  // the database therefore grows while the benchmark runs.
  std::uint32_t height = 1;
  for (auto _ : state) {
    StateWriteBatch batch(10'000 * 48);
    // Filling the batch lies inside the timed loop, so the result covers building and writing;
    // BM_UtxoBatchBuild10k gives the building part to subtract.
    fill_utxo_batch(batch, utxos, height, output);
    // The batch is moved away here, which is why each pass constructs a new one.
    auto r = db.apply_batch(std::move(batch));
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    ++height;
  }
  // Makes the reported rate count outputs, not commits.
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_UtxoBatchCommit10k)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

// The batch alone, without the write: the node's share of the commit.
void BM_UtxoBatchBuild10k(benchmark::State& state) {
  norla_state::Config config;
  config.ephemeral = true;
  // Opened just to obtain the column family that the batch entries name; no batch is applied to
  // it.
  auto db = StateDatabase::open(config, "state", platform::SemVer(29, 0, 0),
                                norla_chain::parameters::Network::default_regtest(), STATE_COLUMN_FAMILIES_IN_CODE,
                                false)
                .value();
  const ColumnFamily utxos = db.column_family("utxo_by_out_loc").value();
  const auto output = p2pkh_output();
  for (auto _ : state) {
    StateWriteBatch batch(10'000 * 48);
    // The height can stay at 1 because nothing is written, so repeated keys never meet.
    fill_utxo_batch(batch, utxos, 1, output);
    // Using the size keeps the compiler from dropping the batch as unused work.
    benchmark::DoNotOptimize(batch.data_size());
  }
}
BENCHMARK(BM_UtxoBatchBuild10k)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", min_of);

}  // namespace

}  // namespace disk_bench
