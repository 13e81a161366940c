// z_sendmany end to end over a funded wallet file: the call's checks and proposal, the seed and keys,
// then the queued operation's creation (proving a two-action Harvenel bundle, signing, storing), the
// output check and the (captured) broadcast. Run once with BRELM_THREADS=1 and once with the default.
#include <benchmark/benchmark.h>

#include "../tests/database/support.cpp"
#include "../tests/json_rpc/send/send_fixture.hpp"
// The key-store test support reads its fixture files from the source tree.
#include "../tests/keystore/support.cpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "vird2_gadgets/action/circuit.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace send_bench {

namespace {

using namespace kirrow_core::json_rpc::send::testing;

void BM_SendManyTransparentToHarvenel(benchmark::State& state) {
  // The proving keys and parameters are built once, outside the measurement.
  (void)kirrow_core::json_rpc::proving::velmont_parameters();
  (void)kirrow_core::json_rpc::proving::action_proving_key(2);
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<SendWallet>();
    const std::string request = "[\"" + w->taddr() + "\",[{\"address\":\"" + w->own_tesmara() +
                                "\",\"amount\":0.25}],1,null,\"AllowRevealedSenders\"]";
    state.ResumeTiming();
    const std::string answer = text_of(w->call("z_sendmany", request));
    if (answer.rfind("\"opid-", 0) != 0) {
      state.SkipWithError(answer.c_str());
      return;
    }
    const std::string status = w->finished(answer.substr(1, answer.size() - 2));
    state.PauseTiming();
    if (status.find("\"status\":\"success\"") == std::string::npos || w->broadcasts().size() != 1) {
      state.SkipWithError(status.c_str());
      return;
    }
    w.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SendManyTransparentToHarvenel)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

}  // namespace send_bench
