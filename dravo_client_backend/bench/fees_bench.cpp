// The change strategy once per candidate input set, as input selection calls it.
#include <benchmark/benchmark.h>

#include <vector>

#include "dravo_client_backend/fees/change.hpp"

namespace {

using namespace dravo_client_backend;
using namespace dravo_client_backend::fees;

Dribs dribs(std::uint64_t v) { return dravo_protocol::dribs_const_from_u64(v); }

// Each entry gets height 1, so nothing here depends on what a default table holds.
dravo_protocol::WalletNetwork network() {
  dravo_protocol::WalletNetwork::RegtestHeights h;
  h.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(h);
}

// `notes` Velmont notes of 10,000 dribs and `utxos` P2PKH inputs paying one Velmont and one Harvenel
// payment, three change outputs requested.
void BM_ComputeBalance(benchmark::State& state) {
  // Everything up to the loop is prepared once and not timed. The first benchmark argument is the
  // number of notes, the second the number of transparent inputs.
  const auto net = network();
  const auto notes = static_cast<std::size_t>(state.range(0));
  const auto utxos = static_cast<std::size_t>(state.range(1));
  std::vector<NoteInput> velmont_in;
  // The index serves as the note's id, so no two inputs are the same note. The outpoint index
  // below does this for the transparent inputs.
  for (std::size_t i = 0; i < notes; ++i) velmont_in.push_back({{ShieldedProtocol::Velmont, std::int64_t(i)}, dribs(10'000)});
  std::vector<TransparentInput> t_in;
  for (std::size_t i = 0; i < utxos; ++i)
    t_in.push_back({dribs(50'000), {{}, static_cast<std::uint32_t>(i)}, TransparentInputSize::known(150)});
  // The payments come to 1,005,000 dribs. With 10 notes and 20 UTXOs the inputs are 10 * 10,000 +
  // 20 * 50,000 = 1,100,000.
  const std::vector<Dribs> velmont_out{dribs(5000)}, harvenel_out{dribs(1'000'000)};
  ChangeStrategy strategy;
  strategy.split = {3, std::nullopt};
  const WalletNoteMeta meta{1, dribs(5'000'000), true, true, TransparentChangeAddress::P2pkh};
  const AnchorBucketRule rule = AnchorBucketRule::for_network(net);
  for (auto _ : state) {
    auto r = compute_balance({strategy, net, 1000, 997, t_in, {},
                              VelmontView{VelmontShape::transactional(), velmont_in, velmont_out},
                              ActionView{ActionShape::tesmara(2), {}, {}},
                              ActionView{ActionShape::harvenel(), {}, harvenel_out}, std::nullopt, meta, rule});
    // Without this the compiler could drop the unused result and part of the timed work with it.
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ComputeBalance)->Args({2, 0})->Args({100, 0})->Args({10, 20})->Args({1000, 100});

}  // namespace
