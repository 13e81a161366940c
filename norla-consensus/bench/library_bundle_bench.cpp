// What the transaction checks pay to hand a Harvenel bundle to the pool library: building its form from the
// transaction's parsed fields, against reading the whole transaction again from its bytes.
#include <benchmark/benchmark.h>

#include "dravo_primitives/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"

namespace library_bundle_bench {
namespace {

namespace tx = norla_chain::transaction;
namespace fx = tx_fixtures;

// A version 6 transaction of one transparent input and output and a Harvenel bundle of n actions the library
// accepts, as a spend of the sync benchmarks' chain carries.
tx::SharedTransaction harvenel_spend(std::size_t n) {
  fx::Rng r(7);
  std::vector<tx::Action> actions;
  for (std::size_t i = 0; i < n; ++i) {
    tx::Action a = fx::action(r);
    a.ephemeral_key = fx::moravi_point(r);
    actions.push_back(a);
  }
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.consensus_branch_id = tx::BranchId::Nu7;
  d.transparent_bundle = fx::transparent(r, 1, 1);
  d.harvenel_bundle = *tx::ActionBundle::from_parts(std::move(actions), {true, true, true}, -1000, fx::field(r),
                                                    std::vector<std::uint8_t>(2720 + 2272 * n, 3), r.bytes<64>(),
                                                    tx::ActionPool::Harvenel, 3);
  return fx::shared(std::move(d));
}

void BM_HarvenelBundleFromFields(benchmark::State& state) {
  const auto t = harvenel_spend(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto b = norla_consensus::checks::library_action_bundle(*t->data().harvenel_bundle, dravo_protocol::BranchId::Nu7);
    if (!b.ok()) state.SkipWithError("bundle refused");
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_HarvenelBundleFromFields)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_HarvenelBundleFromTransactionBytes(benchmark::State& state) {
  const auto t = harvenel_spend(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto read = dravo_primitives::read_transaction(t->to_serialized().bytes(), dravo_protocol::BranchId::Nu5);
    if (!read.ok()) state.SkipWithError("transaction refused");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_HarvenelBundleFromTransactionBytes)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace library_bundle_bench
