/*
 * Times reading, writing, id digests and transparent signature hashes of V4 and V5 transactions.
 * The serialized samples are built once, on first use, and shared between the benchmarks. Only the
 * two read benchmarks parse inside their loop; the others parse beforehand, so that their figures
 * leave parsing out.
 */
#include <benchmark/benchmark.h>

#include "../tests/fixtures.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "dravo_primitives/txid.hpp"

namespace dravo_primitives {
namespace {

using test::Bytes;

const Bytes& v4_bytes() {
  static const Bytes b = test::v4_tx({.vin = 2, .vout = 2, .spends = 2, .outputs = 2, .value_balance = 1});
  return b;
}
// Built for the same upgrade that its readers pass as BranchId::Nu5; the two must change together.
const Bytes& v5_bytes() {
  static const Bytes b =
      test::v5_tx(test::kNu5, {.vin = 2, .vout = 2, .spends = 2, .outputs = 2, .value_balance = 1, .tesmara = 2});
  return b;
}
// With 200 inputs against two outputs, the work done per input dominates.
const Bytes& v5_many_inputs() {
  static const Bytes b = test::v5_tx(test::kNu5, {.vin = 200, .vout = 2});
  return b;
}

void BM_ReadV4(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(read_transaction(v4_bytes(), BranchId::Worsel));
  // Total bytes over all iterations, from which the library reports a throughput.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * v4_bytes().size()));
}
void BM_ReadV5(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(read_transaction(v5_bytes(), BranchId::Nu5));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * v5_bytes().size()));
}
void BM_WriteV4(benchmark::State& st) {
  const auto tx = std::move(read_transaction(v4_bytes(), BranchId::Worsel)).value();
  for (auto _ : st) benchmark::DoNotOptimize(transaction_to_bytes(tx.data()));
}
void BM_WriteV5(benchmark::State& st) {
  const auto tx = std::move(read_transaction(v5_bytes(), BranchId::Nu5)).value();
  for (auto _ : st) benchmark::DoNotOptimize(transaction_to_bytes(tx.data()));
}
void BM_TxidV5ManyInputs(benchmark::State& st) {
  const auto tx = std::move(read_transaction(v5_many_inputs(), BranchId::Nu5)).value();
  // The timing covers both the part digests and their combination into the id.
  for (auto _ : st) benchmark::DoNotOptimize(txid_from_digests(tx.data().version, tx.data().consensus_branch_id,
                                                               txid_part_digests(tx.data())));
}

// One transparent signature hash of a 200-input V5 transaction from its prepared cache, and the cache.
void BM_SighashV5ManyInputs(benchmark::State& st) {
  const auto tx = std::move(read_transaction(v5_many_inputs(), BranchId::Nu5)).value();
  // One coin per input, so that an input's index also finds its coin.
  std::vector<TxOut> spent(tx.data().transparent_bundle->vin.size(), TxOut{5000, Script{Bytes(25, 0x76)}});
  // Prepared once, outside the loop; BM_PrepareDigestCacheV5ManyInputs times this step by itself.
  const auto cache = prepare_digest_cache(tx.data(), spent);
  std::size_t i = 0;
  for (auto _ : st) {
    // The amount and script repeat those of spent[i], which the cache was built from, and must be
    // kept equal to them.
    benchmark::DoNotOptimize(
        tx_signature_hash(cache, SighashInput::transparent_input(1, i, spent[i].script_pubkey, spent[i].script_pubkey, 5000)));
    // Moves on to the next input and returns to 0 after 199, so the index stays in range for any
    // number of iterations.
    i = (i + 1) % spent.size();
  }
}
void BM_PrepareDigestCacheV5ManyInputs(benchmark::State& st) {
  const auto tx = std::move(read_transaction(v5_many_inputs(), BranchId::Nu5)).value();
  std::vector<TxOut> spent(tx.data().transparent_bundle->vin.size(), TxOut{5000, Script{Bytes(25, 0x76)}});
  for (auto _ : st) benchmark::DoNotOptimize(prepare_digest_cache(tx.data(), spent));
}
void BM_TxidV5Shielded(benchmark::State& st) {
  const auto tx = std::move(read_transaction(v5_bytes(), BranchId::Nu5)).value();
  // Stops at the part digests, without the final step that BM_TxidV5ManyInputs includes, so the
  // two figures do not cover the same work.
  for (auto _ : st) benchmark::DoNotOptimize(txid_part_digests(tx.data()));
}

// A benchmark runs only if it is registered here.
BENCHMARK(BM_ReadV4);
BENCHMARK(BM_SighashV5ManyInputs);
BENCHMARK(BM_PrepareDigestCacheV5ManyInputs);
BENCHMARK(BM_TxidV5Shielded);
BENCHMARK(BM_ReadV5);
BENCHMARK(BM_WriteV4);
BENCHMARK(BM_WriteV5);
BENCHMARK(BM_TxidV5ManyInputs);

}  // namespace
}  // namespace dravo_primitives
