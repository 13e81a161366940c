// One readiness poll of a peer set of 100 ready peers: idle, holding a maintenance request that no peer can
// answer (the snapshot is scanned on every poll), and a whole advertiser round trip.
#include <benchmark/benchmark.h>

#include "norla_network/peer/runtime.hpp"
#include "norla_network/peer_set/advertiser.hpp"
#include "norla_network/peer_set/set.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace peer_set_maintenance_bench {

namespace {

using namespace norla_network;
using namespace norla_network::peer_set;

struct OpenSink final : AdvertSink {
  bool try_send(BlockAdvert) override { return true; }
  bool is_closed() const override { return false; }
};

class IdleService final : public PeerService {
 public:
  IdleService(SharedConnectionInfo i, std::shared_ptr<AdvertSink> sink) : info_(std::move(i)), sink_(std::move(sink)) {}
  Client::Poll poll_ready() override { return Client::Poll{Client::Poll::State::Ready, std::nullopt}; }
  ResponseFuture call(NetworkRequest) override { return ResponseFuture::ready(NetworkResponse(rsp::Nil{})); }
  SharedConnectionInfo connection_info() const override { return info_; }
  std::shared_ptr<AdvertSink> advert_sink() const override { return sink_; }

 private:
  SharedConnectionInfo info_;
  std::shared_ptr<AdvertSink> sink_;
};

struct NoChanges final : InventoryChangeSource {
  std::optional<InventoryEvent> try_next() override { return std::nullopt; }
};

PeerSocketAddr addr(int i) {
  return PeerSocketAddr::v4(10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1, 8233);
}

struct Fixture {
  std::shared_ptr<NewPeerChannel> discover = std::make_shared<NewPeerChannel>(200);
  DemandSender demand;
  DemandReceiver demand_rx;
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  std::unique_ptr<PeerSet> set;

  explicit Fixture(bool with_channels) {
    auto [dtx, drx] = bounded_channel<PeerDemand>(1);
    demand = std::move(dtx);
    demand_rx = std::move(drx);
    set = std::make_unique<PeerSet>(PeerSetOptions{}, discover, demand, std::make_unique<NoChanges>(),
                                    bans.subscribe(), [] { return Version(0); }, platform::system_clock());
    for (int i = 0; i < 100; ++i) {
      auto info = std::make_shared<ConnectionInfo>(ConnectionInfo{ConnectedAddr::out(addr(i)), {}, 0, false});
      auto sink = with_channels ? std::make_shared<OpenSink>() : nullptr;
      discover->try_send(NewPeer{addr(i), std::make_unique<IdleService>(info, sink)});
    }
    (void)set->poll_ready();
  }
};

void BM_PollReady100Idle(benchmark::State& state) {
  Fixture f(true);
  for (auto _ : state) benchmark::DoNotOptimize(f.set->poll_ready());
}
BENCHMARK(BM_PollReady100Idle);

void BM_PollReady100HeldUnanswerable(benchmark::State& state) {
  Fixture f(false);  // no peer has a block-advertisement channel: the request stays held
  auto [tx, rx] = oneshot<MaintenanceDone>();
  (void)f.set->maintenance_sender().try_send(std::move(tx));
  for (auto _ : state) benchmark::DoNotOptimize(f.set->poll_ready());
}
BENCHMARK(BM_PollReady100HeldUnanswerable);

void BM_AdvertiserRoundTrip100(benchmark::State& state) {
  Fixture f(true);
  DedicatedAdvertiser adv = f.set->dedicated_advertiser();
  for (auto _ : state) {
    (void)adv.poll_ready();  // sends the request
    (void)f.set->poll_ready();
    benchmark::DoNotOptimize(adv.poll_ready());  // answered
    (void)adv.call(req::PollPeerSet{});          // refused at once; it only clears the readiness
  }
}
BENCHMARK(BM_AdvertiserRoundTrip100);

}  // namespace

}  // namespace peer_set_maintenance_bench
