// Hash parameters and the chain-information body over canned read-state answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "norla_rpc/methods/hash_hex.hpp"
#include "norla_rpc/methods/node/info.hpp"
#include "platform/hex.hpp"

using namespace norla_rpc;

namespace {

// Both hash benchmarks read this string, so their times compare directly.
const std::string kHash = "00000000000000000007a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6";

void BM_ParseHashHex(benchmark::State& state) {
  for (auto _ : state) {
    auto r = parse_hash_hex(kHash);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseHashHex);

// The generic route: decode, then reverse.
void BM_HexDecodeThenReverse(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = platform::hex_decode(kHash);
    std::array<std::uint8_t, 32> out{};
    // The last hex pair, f6, lands in out[0]. The copy has no bound of its own: out has 32 bytes,
    // so kHash must decode to no more than that.
    if (bytes.ok()) std::reverse_copy(bytes->begin(), bytes->end(), out.begin());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HexDecodeThenReverse);

void BM_BlockchainInfoRegtest(benchmark::State& state) {
  using RR = norla_state::request::ReadRequest;
  using RS = norla_state::response::ReadResponse;
  BlockchainInfoInputs in;
  in.network = norla_chain::parameters::Network::default_regtest();
  // Two request kinds get fixed answers; any other gets the "none" error. No database is involved.
  in.read_state = [](RR r) -> norla_state::service::read::ReadResult<RS> {
    if (r.is<RR::UsageInfo>()) return RS(RS::UsageInfo{4096});
    if (r.is<RR::TipPoolValues>()) {
      RS::TipPoolValues p;
      // Kept equal to the watcher's height of 1000 below, so both sources agree on the tip.
      p.tip_height = norla_chain::block::Height(1000);
      return RS(p);
    }
    return platform::err(norla_state::service::read::ReadError::msg("none"));
  };
  in.watcher_tip = [] { return std::optional<WatcherTip>(WatcherTip{1000, 1'700'000'000}); };
  // Set to a constant 100 seconds after the watcher's 1,700,000,000, so the input does not depend
  // on when the benchmark runs.
  in.clock = std::make_shared<platform::ManualClock>(platform::Clock::time_point{},
                                                     std::chrono::sys_seconds(std::chrono::seconds(1'700'000'100)));
  for (auto _ : state) {
    auto r = blockchain_info(in);
    // Writing the result is timed together with building it.
    JsonWriter w;
    r->write(w);
    benchmark::DoNotOptimize(w.size());
  }
}
BENCHMARK(BM_BlockchainInfoRegtest);

}  // namespace
