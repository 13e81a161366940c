// The buffered front's dispatch cost: a PollPeerSet round trip from a caller thread through the worker that
// owns the peer set.
#include <benchmark/benchmark.h>

#include "norla_network/peer_set/front.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace peer_set_front_bench {

namespace {

using namespace norla_network;
using namespace norla_network::peer_set;

void BM_FrontPollRoundTrip(benchmark::State& state) {
  auto discover = std::make_shared<NewPeerChannel>(8);
  auto [demand, demand_rx] = bounded_channel<PeerDemand>(6);
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  InventorySender inventory{8};
  auto set = std::make_unique<PeerSet>(PeerSetOptions{}, discover, demand, inventory_source(inventory.subscribe()),
                                       bans.subscribe(), [] { return Version{170100}; }, platform::system_clock());
  auto [handle_tx, handle_rx] = oneshot<BackgroundTasks>();
  BackgroundTask driver;
  NetworkService front = NetworkService::start(FrontParts{std::move(set), std::move(handle_rx), discover, demand}, driver);
  for (auto _ : state) {
    auto r = front.call(NetworkRequest(req::PollPeerSet{})).wait_for(std::chrono::seconds(5));
    benchmark::DoNotOptimize(r);
  }
  front.shut_down();
}
BENCHMARK(BM_FrontPollRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace peer_set_front_bench
