/*
 * Times reading, writing and hashing transactions, together with the signing context and the point
 * check they lead to. Inputs come from seeded fixtures built before the timed loop, so a loop
 * covers just the operation under test. Except where the argument is a number of actions, a
 * benchmark argument is an index into the list of versions and runs one below the version: 3
 * selects v4.
 */
#include <benchmark/benchmark.h>

#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/unmined.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

// Serialises the fixtures once, on the first call, and hands out a reference to the static list,
// which stays valid for the rest of the run. Entry i holds the bytes of version i + 1.
const std::vector<std::vector<std::uint8_t>>& version_bytes() {
  static const auto v = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& d : tx_fixtures::all_versions(1)) out.push_back(tx_fixtures::bytes_of(d));
    return out;
  }();
  return v;
}

// One fixture per version: v1, v2, v3, v4 (JoinSplit + 2 spends + 2 outputs), v5 (2 actions), v6 (2 + 3 actions).
void BM_tx_parse(benchmark::State& state) {
  const auto& bytes = version_bytes()[static_cast<std::size_t>(state.range(0))];
  // The parsed result is destroyed at the end of each pass, so the time includes freeing it as
  // well as reading it.
  for (auto _ : state) {
    auto tx = read_chain_transaction(bytes);
    benchmark::DoNotOptimize(tx);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  std::string label = "v";
  label += std::to_string(state.range(0) + 1);
  label += ", ";
  label += std::to_string(bytes.size());
  label += " bytes";
  state.SetLabel(label);
}
// Both ends are included, so this runs indices 0 to 5, which are v1 to v6.
BENCHMARK(BM_tx_parse)->DenseRange(0, 5);

// The argument is the number of actions asked for in each of the two bundles, so 50 gives a
// transaction labelled with 100 actions.
void BM_tx_parse_many_actions(benchmark::State& state) {
  tx_fixtures::Rng r(5);
  TransactionData d;
  d.version = TxVersion::v6();
  d.consensus_branch_id = BranchId::Nu7;
  d.tesmara_bundle = tx_fixtures::action_bundle(r, static_cast<std::size_t>(state.range(0)), ActionPool::Tesmara, 3,
                                                Flags{true, true, false});
  d.harvenel_bundle = tx_fixtures::action_bundle(r, static_cast<std::size_t>(state.range(0)), ActionPool::Harvenel, 3,
                                                 Flags{true, true, true});
  const auto bytes = tx_fixtures::bytes_of(d);
  for (auto _ : state) {
    auto tx = read_chain_transaction(bytes);
    benchmark::DoNotOptimize(tx);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  std::string label = std::to_string(2 * state.range(0));
  label += " actions";
  state.SetLabel(label);
}
BENCHMARK(BM_tx_parse_many_actions)->Arg(50)->Arg(165);

void BM_tx_write(benchmark::State& state) {
  const auto& bytes = version_bytes()[static_cast<std::size_t>(state.range(0))];
  // Parsed once ahead of the loop, so writing alone is timed; value() relies on the fixture being
  // readable.
  const auto tx = read_chain_transaction(bytes).value();
  for (auto _ : state) benchmark::DoNotOptimize(transaction_to_bytes(tx));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_tx_write)->Arg(3)->Arg(5);

void BM_unmined_tx_new(benchmark::State& state) {
  const auto& bytes = version_bytes()[static_cast<std::size_t>(state.range(0))];
  // The loop reuses this one shared transaction, which keeps parsing out of the measurement.
  const auto tx = std::make_shared<const Transaction>(read_chain_transaction(bytes).value());
  for (auto _ : state) benchmark::DoNotOptimize(unmined_tx_new(tx));
  std::string label = "v";
  label += std::to_string(state.range(0) + 1);
  state.SetLabel(label);
}
BENCHMARK(BM_unmined_tx_new)->Arg(3)->Arg(4)->Arg(5);

}  // namespace

#include "norla_chain/primitives/field_checks.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain/transaction/txid.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace tx_bench {

namespace {

void BM_tx_txid_v6(benchmark::State& state) {
  // Index 5 is v6. The digest is taken straight from the transaction data, with no Transaction
  // built around it.
  const auto d = tx_fixtures::all_versions(1)[5];
  for (auto _ : state) benchmark::DoNotOptimize(norla_chain::transaction::txid_digest(d));
}
BENCHMARK(BM_tx_txid_v6);

void BM_tx_sighash(benchmark::State& state) {
  using namespace norla_chain::transaction;
  const auto d = tx_fixtures::all_versions(1)[static_cast<std::size_t>(state.range(0))];
  // One spent output for each input, in a list as long as vin. The chosen fixture must therefore
  // have a transparent bundle. The amount is dereferenced unchecked because 1000 lies within the
  // NonNegative range.
  std::vector<norla_chain::transparent::Output> prev(
      d.transparent_bundle->vin.size(),
      norla_chain::transparent::Output{*norla_chain::Amount<norla_chain::NonNegative>::from_i64(1000), {{0x51}}});
  // Built outside the loop, so the per-transaction digests are left out and the figure is the cost
  // of one more signature hash on a ready context.
  const SigningContext ctx(std::make_shared<const Transaction>(Transaction::from_data(d)), prev);
  // Names input 0 and its script bytes, so vin must not be empty.
  const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>> input{{0, {0x76, 0xa9, 0x14}}};
  for (auto _ : state) benchmark::DoNotOptimize(compute_transparent_sighash(ctx, 0x01, input));
  std::string label = "v";
  label += std::to_string(state.range(0) + 1);
  state.SetLabel(label);
}
BENCHMARK(BM_tx_sighash)->Arg(3)->Arg(4);

// Building a signing context: the per-transaction digests, including those of the spent outputs.
void BM_tx_signing_context(benchmark::State& state) {
  using namespace norla_chain::transaction;
  auto d = tx_fixtures::all_versions(1)[static_cast<std::size_t>(state.range(0))];
  tx_fixtures::Rng r(5);
  d.transparent_bundle = tx_fixtures::transparent(r, 16, 2);
  // Must follow the replacement of the transparent bundle, since its length is taken from the new
  // vin.
  std::vector<norla_chain::transparent::Output> prev(
      d.transparent_bundle->vin.size(),
      norla_chain::transparent::Output{*norla_chain::Amount<norla_chain::NonNegative>::from_i64(1000), {{0x51}}});
  const auto tx = std::make_shared<const Transaction>(Transaction::from_data(d));
  // A fresh context is made on each pass from the same transaction, so no digest work carries over
  // from one pass to the next.
  for (auto _ : state) benchmark::DoNotOptimize(SigningContext(tx, prev));
  std::string label = "v";
  label += std::to_string(state.range(0) + 1);
  label += ", 16 inputs";
  state.SetLabel(label);
}
BENCHMARK(BM_tx_signing_context)->Arg(4);

void BM_moravi_point_check(benchmark::State& state) {
  tx_fixtures::Rng r(9);
  std::vector<std::array<std::uint8_t, 32>> points;
  for (int i = 0; i < 256; ++i) points.push_back(tx_fixtures::moravi_point(r));
  std::size_t i = 0;
  // The mask wraps the index, so pass 256 uses point 0 again. It works because the list holds
  // exactly 256 points, a power of two; changing one number means changing the other.
  for (auto _ : state) benchmark::DoNotOptimize(norla_chain::primitives::decode_moravi_point_ok_vartime(points[i++ & 255]));
}
BENCHMARK(BM_moravi_point_check);

}  // namespace

}  // namespace tx_bench
