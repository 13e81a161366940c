/*
 * Drives a PeerSet one poll at a time, with the test holding the far end of what the set reads.
 * Harness::connect only queues a peer on the discover channel, and the set admits it in a later
 * poll. The set owns the FakeService, but that service keeps its data in a FakePeer shared with
 * the test, so a changed state or info shows at the set's next read. The inventory queue is shared
 * the same way, while bans and the minimum version are changed on the harness itself.
 */
#pragma once
// Fake peers for the peer set's tests: services whose readiness and answers the test controls, block-advert
// sinks that keep what they were given, a clock the test moves, and a harness that feeds new peers in.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "norla_network/peer/runtime.hpp"
#include "norla_network/peer_set/set.hpp"
#include "platform/log.hpp"

namespace norla_network::peer_set::fixture {

using namespace std::chrono_literals;
using State = Client::Poll::State;

struct FakeSink final : AdvertSink {
  std::size_t capacity = 4;
  bool closed = false;
  std::vector<BlockAdvert> got;
  bool try_send(BlockAdvert a) override {
    // The limit counts what is still in got: with the default of 4 the fifth advert is refused,
    // and clearing got makes room again.
    if (closed || got.size() >= capacity) return false;
    got.push_back(std::move(a));
    return true;
  }
  bool is_closed() const override { return closed; }
};

// A peer whose readiness the test sets; requests wait for the test to answer them, unless auto-answered.
struct FakePeer {
  State state = State::Ready;
  // One entry for each call, at the same index as in call_spans; an auto-answered call has an
  // empty sender here, so there is nothing left to answer.
  std::vector<std::pair<NetworkRequest, OneShotSender<PeerResult>>> calls;
  std::function<std::optional<PeerResult>(const NetworkRequest&)> auto_answer;
  std::vector<std::string> call_spans;  // the span current at each call, "" when none
  SharedConnectionInfo info;
  std::shared_ptr<AdvertSink> sink;
};

class FakeService final : public PeerService {
 public:
  explicit FakeService(std::shared_ptr<FakePeer> p) : p_(std::move(p)) {}
  Client::Poll poll_ready() override { return Client::Poll{p_->state, std::nullopt}; }
  ResponseFuture call(NetworkRequest r) override {
    p_->call_spans.emplace_back(platform::log::Span::current().name());
    auto [tx, rx] = oneshot<PeerResult>();
    if (p_->auto_answer) {
      // An auto_answer that returns nullopt declines the request, which then waits in calls like
      // any other. It must run before r is moved into calls.
      if (auto a = p_->auto_answer(r)) {
        (void)tx.send(std::move(*a));
        p_->calls.emplace_back(std::move(r), OneShotSender<PeerResult>());
        return ResponseFuture(std::move(rx), platform::system_clock());
      }
    }
    p_->calls.emplace_back(std::move(r), std::move(tx));
    return ResponseFuture(std::move(rx), platform::system_clock());
  }
  SharedConnectionInfo connection_info() const override { return p_->info; }
  std::shared_ptr<AdvertSink> advert_sink() const override { return p_->sink; }

 private:
  std::shared_ptr<FakePeer> p_;
};

struct FakeInventory final : InventoryChangeSource {
  // Shared so that the harness can still add events after the source itself has moved into the
  // set.
  std::shared_ptr<std::deque<InventoryEvent>> q = std::make_shared<std::deque<InventoryEvent>>();
  std::optional<InventoryEvent> try_next() override {
    if (q->empty()) return std::nullopt;
    auto e = std::move(q->front());
    q->pop_front();
    return e;
  }
};

inline PeerSocketAddr v4(std::uint8_t d, std::uint16_t port = 8233) { return PeerSocketAddr::v4(203, 0, 113, d, port); }

struct Harness {
  std::shared_ptr<platform::ManualClock> clock =
      std::make_shared<platform::ManualClock>(Instant{} + 100000s, norla_chain::DateTime{});
  std::shared_ptr<NewPeerChannel> discover = std::make_shared<NewPeerChannel>(200);
  DemandSender demand;
  DemandReceiver demand_rx;
  std::shared_ptr<std::deque<InventoryEvent>> inv;
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  Version min_version = 170100;
  std::unique_ptr<PeerSet> set;
  std::map<std::string, std::shared_ptr<FakePeer>> peers;
  std::function<std::shared_ptr<AdvertSink>(const PeerSocketAddr&)> sink_for;

  explicit Harness(PeerSetOptions opts = {}, std::size_t demand_capacity = 75) {
    auto [dtx, drx] = bounded_channel<PeerDemand>(demand_capacity);
    demand = std::move(dtx);
    demand_rx = std::move(drx);
    auto src = std::make_unique<FakeInventory>();
    inv = src->q;
    // The version lambda keeps this harness's address, so a test can change min_version at any
    // time, but the harness must not be moved once built.
    set = std::make_unique<PeerSet>(std::move(opts), discover, demand, std::move(src), bans.subscribe(),
                                    [this] { return min_version; }, clock);
  }

  // The peer's info can still be replaced before the next poll. Connecting the same key again
  // replaces the entry in peers, while the earlier FakePeer lives on in its own service.
  std::shared_ptr<FakePeer> connect(PeerSocketAddr key, std::uint64_t services = PeerServices::NODE_NETWORK,
                                    bool inbound = false, Version version = 170120, bool compact = false) {
    auto p = std::make_shared<FakePeer>();
    VersionMessage remote;
    auto info = std::make_shared<ConnectionInfo>(
        ConnectionInfo{inbound ? ConnectedAddr::in(key) : ConnectedAddr::out(key), remote, 0, false});
    info->remote.version = version;
    info->remote.services = PeerServices::from_bits_truncate(services);
    info->compact_blocks = compact;
    p->info = info;
    p->sink = sink_for ? sink_for(key) : std::make_shared<FakeSink>();  // open unless the test says
    EXPECT_TRUE(discover->try_send(NewPeer{key, std::make_unique<FakeService>(p)}));
    peers[key.to_string()] = p;
    return p;
  }
  // An error fails the test without stopping it, and the caller then sees Pending.
  Readiness poll() {
    auto r = set->poll_ready();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : Readiness::Pending;
  }
  // Empties the channel, so the count covers only demands queued since the last call.
  std::size_t demands() {
    std::size_t n = 0;
    while (demand_rx.try_recv()) ++n;
    return n;
  }
};

}  // namespace norla_network::peer_set::fixture
