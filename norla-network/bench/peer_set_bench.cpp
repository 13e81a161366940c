// Ready-peer choice among 100 peers, and inventory registry inserts and queries.
#include <benchmark/benchmark.h>

#include "norla_network/peer/runtime.hpp"
#include "norla_network/peer_set/inventory_registry.hpp"
#include "norla_network/peer_set/set.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace peer_set_bench {

namespace {

using namespace norla_network;
using namespace norla_network::peer_set;

class IdleService final : public PeerService {
 public:
  explicit IdleService(SharedConnectionInfo i) : info_(std::move(i)) {}
  Client::Poll poll_ready() override { return Client::Poll{Client::Poll::State::Ready, std::nullopt}; }
  ResponseFuture call(NetworkRequest) override { return ResponseFuture::ready(NetworkResponse(rsp::Nil{})); }
  SharedConnectionInfo connection_info() const override { return info_; }

 private:
  SharedConnectionInfo info_;
};

struct NoChanges final : InventoryChangeSource {
  std::optional<InventoryEvent> try_next() override { return std::nullopt; }
};

PeerSocketAddr addr(int i) {
  return PeerSocketAddr::v4(10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1, 8233);
}

void BM_PickLessLoaded100(benchmark::State& state) {
  auto discover = std::make_shared<NewPeerChannel>(200);
  auto [dtx, drx] = bounded_channel<PeerDemand>(1);
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  PeerSet set({}, discover, dtx, std::make_unique<NoChanges>(), bans.subscribe(), [] { return Version(0); },
              platform::system_clock());
  std::vector<PeerSocketAddr> keys;
  for (int i = 0; i < 100; ++i) {
    auto info = std::make_shared<ConnectionInfo>(ConnectionInfo{ConnectedAddr::out(addr(i)), {}, 0, false});
    discover->try_send(NewPeer{addr(i), std::make_unique<IdleService>(info)});
    keys.push_back(addr(i));
  }
  (void)set.poll_ready();
  for (auto _ : state) benchmark::DoNotOptimize(set.pick_less_loaded(keys));
}
BENCHMARK(BM_PickLessLoaded100);

void BM_InventoryInsertQuery10k(benchmark::State& state) {
  std::vector<InventoryHash> hashes;
  for (int i = 0; i < 10000; ++i) {
    InventoryHash h;
    h.kind = InventoryHash::Kind::Block;
    h.hash[0] = static_cast<std::uint8_t>(i);
    h.hash[1] = static_cast<std::uint8_t>(i >> 8);
    hashes.push_back(h);
  }
  for (auto _ : state) {
    InventoryRegistry reg(std::make_unique<NoChanges>(), Instant{});
    for (int i = 0; i < 10000; ++i)
      reg.register_change(InventoryChange{InventoryStatus::Available, {hashes[i]}, addr(i % 70)});
    std::size_t found = 0;
    for (int i = 0; i < 10000; ++i) found += reg.is_advertising(hashes[i], addr(i % 70));
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_InventoryInsertQuery10k);

}  // namespace

}  // namespace peer_set_bench
