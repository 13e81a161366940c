// Maintenance requests between the dedicated advertiser and the peer set: when the peer set answers them, how
// many it holds, what its end does to them, and the advertiser's round trip before each call.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "norla_network/peer_set/advertiser.hpp"
#include "norla_network/peer_set/front.hpp"
#include "norla_network/peer_set/initialize.hpp"
#include "peer_set_fixture.hpp"

namespace norla_network::peer_set {
namespace {

using namespace fixture;
using Reply = MaintenanceReply::Status;

struct Request {
  MaintenanceReply reply;
  Reply status() {
    std::optional<MaintenanceDone> out;
    return reply.try_recv(out);
  }
};

// Queues one maintenance request without waiting; none when the channel refuses it.
std::optional<Request> request(const PeerSet& set) {
  auto [tx, rx] = oneshot<MaintenanceDone>();
  if (!set.maintenance_sender().try_send(std::move(tx))) return std::nullopt;
  return Request{std::move(rx)};
}

PeerSetOptions small_set() {
  PeerSetOptions o;
  o.peerset_initial_target_size = 1;  // at most 8 peers, and 8 admissions per poll
  return o;
}

TEST(PeerSetMaintenance, AnsweredOnlyOnceDiscoveryIsDrained) {
  // The poll whose admission budget runs out leaves the request waiting even though it admitted usable peers.
  Harness h(small_set());
  auto r = request(*h.set);
  ASSERT_TRUE(r);
  for (std::uint8_t i = 1; i <= 8; ++i) h.connect(v4(i));
  const auto woken = h.set->wakeup()->generation();
  h.poll();
  EXPECT_EQ(h.set->ready_peers().size(), 8u);
  EXPECT_EQ(h.set->held_maintenance_requests(), 1u);
  EXPECT_EQ(r->status(), Reply::Empty);
  EXPECT_GT(h.set->wakeup()->generation(), woken);  // the budget asks for another poll
  h.poll();
  EXPECT_EQ(r->status(), Reply::Value);
  EXPECT_EQ(h.set->held_maintenance_requests(), 0u);

  // With fewer new peers than the budget, the poll that admits the first usable peer answers.
  Harness g;
  auto early = request(*g.set);
  g.poll();
  EXPECT_EQ(early->status(), Reply::Empty);
  g.connect(v4(1))->state = State::Pending;  // a usable snapshot entry, not yet a ready peer
  g.poll();
  EXPECT_EQ(early->status(), Reply::Value);
}

TEST(PeerSetMaintenance, OnlyAUsableSnapshotEntryAnswers) {
  struct Case {
    const char* name;
    bool has_channel;
    bool channel_closed;
    Version version;
    bool answered;
  };
  const Case cases[] = {
      {"usable", true, false, 170120, true},
      {"closed block-advert channel", true, true, 170120, false},
      {"no block-advert channel", false, false, 170120, false},
      {"below the minimum version", true, false, 170000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerSetOptions opts;
    opts.network = norla_chain::parameters::Network::brelm();  // keeps the eligibility flag
    Harness h(opts);
    auto sink = std::make_shared<FakeSink>();
    sink->closed = c.channel_closed;
    h.sink_for = [&](const PeerSocketAddr&) { return c.has_channel ? sink : nullptr; };
    h.connect(v4(1), PeerServices::NODE_NETWORK, false, c.version);
    auto r = request(*h.set);
    h.poll();
    EXPECT_EQ(r->status(), c.answered ? Reply::Value : Reply::Empty);
    // The eligibility flag applies the same test to full-block peers.
    EXPECT_EQ(h.set->eligible(), c.answered);
    if (c.answered) continue;
    EXPECT_EQ(h.set->held_maintenance_requests(), 1u);
    h.poll();
    EXPECT_EQ(r->status(), Reply::Empty);  // it keeps waiting, silently
  }

  // A peer whose IP gets banned leaves the snapshot, so it answers nothing either.
  Harness h;
  h.connect(v4(1));
  h.poll();
  auto bans = std::make_shared<BannedIps>();
  (*bans)[IpAddr::of(v4(1))] = h.clock->now();
  h.bans.send(bans);
  auto published = h.set->subscribe_ready_peers();
  auto r = request(*h.set);
  h.poll();
  EXPECT_EQ(r->status(), Reply::Empty);
  EXPECT_TRUE(published.borrow()->empty());
  h.connect(v4(2));
  h.poll();
  EXPECT_EQ(r->status(), Reply::Value);
  EXPECT_EQ(published.borrow()->count(v4(2)), 1u);
}

TEST(PeerSetMaintenance, ThreeHeldAtOnceTheRestWaitInTheChannel) {
  Harness h;
  std::vector<Request> held;
  for (int i = 0; i < 3; ++i) held.push_back(*request(*h.set));
  h.poll();
  EXPECT_EQ(h.set->held_maintenance_requests(), 3u);
  std::vector<Request> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(*request(*h.set));
  EXPECT_FALSE(request(*h.set));  // three held and three queued: the channel is full
  h.poll();
  EXPECT_EQ(h.set->held_maintenance_requests(), 3u);

  h.connect(v4(1));
  const auto woken = h.set->wakeup()->generation();
  h.poll();
  for (auto& r : held) EXPECT_EQ(r.status(), Reply::Value);
  for (auto& r : queued) EXPECT_EQ(r.status(), Reply::Empty);
  EXPECT_GT(h.set->wakeup()->generation(), woken);  // the queued ones need another poll
  h.poll();
  for (auto& r : queued) EXPECT_EQ(r.status(), Reply::Value);

  // A requester that has gone costs nothing: its answer is dropped.
  { auto gone = request(*h.set); }
  auto kept = request(*h.set);
  h.poll();
  EXPECT_EQ(kept->status(), Reply::Value);
}

TEST(PeerSetMaintenance, ShutDownDropsRequestsAndEmptiesTheSnapshot) {
  Harness h;
  auto peer = h.connect(v4(1));
  auto sink = std::static_pointer_cast<FakeSink>(peer->sink);
  sink->closed = true;  // admitted, but no use to the advertiser
  std::vector<Request> held;
  for (int i = 0; i < 3; ++i) held.push_back(*request(*h.set));
  h.poll();
  auto queued = request(*h.set);
  MaintenanceSender sender = h.set->maintenance_sender();
  auto snapshot = h.set->subscribe_ready_peers();
  ASSERT_EQ(snapshot.borrow()->size(), 1u);

  h.set.reset();
  for (auto& r : held) EXPECT_EQ(r.status(), Reply::Closed);
  EXPECT_EQ(queued->status(), Reply::Closed);
  EXPECT_TRUE(sender.is_closed());
  auto [tx, rx] = oneshot<MaintenanceDone>();
  EXPECT_FALSE(sender.try_send(std::move(tx)));
  EXPECT_TRUE(snapshot.borrow()->empty());
  EXPECT_TRUE(h.demand.is_closed());  // the crawler sees its demand channel end
}

TEST(PeerSetAdvertiserReadiness, EveryCallNeedsItsOwnRoundTrip) {
  Harness h;
  std::atomic<int> wakes{0};
  h.set->wakeup()->register_waker([&] { ++wakes; });
  DedicatedAdvertiser adv = h.set->dedicated_advertiser();

  // An empty snapshot keeps it pending; it sends one request and wakes the peer set once.
  auto first = adv.poll_ready();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), Readiness::Pending);
  EXPECT_EQ(wakes.load(), 1);
  h.poll();
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Pending);
  EXPECT_EQ(h.set->held_maintenance_requests(), 1u);
  EXPECT_EQ(wakes.load(), 1);  // still the same request

  auto peer = h.connect(v4(1));
  h.poll();
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Ready);
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Ready);  // stays ready until the call
  auto call = adv.call(req::AdvertiseBlock{});
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call.value().peer_count(), 1u);

  EXPECT_EQ(adv.poll_ready().value(), Readiness::Pending);  // the second call needs a second round trip
  EXPECT_EQ(wakes.load(), 2);
  h.poll();
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Ready);

  // A copy starts from scratch: not ready and without a pending request.
  DedicatedAdvertiser copy(adv);
  EXPECT_EQ(copy.poll_ready().value(), Readiness::Pending);
  EXPECT_EQ(wakes.load(), 3);
}

TEST(PeerSetAdvertiserReadiness, FullChannelWaitsThenSends) {
  Harness h;
  std::vector<Request> others;
  for (int i = 0; i < 3; ++i) others.push_back(*request(*h.set));
  h.poll();                                                        // three held
  for (int i = 0; i < 3; ++i) others.push_back(*request(*h.set));  // three queued: full
  DedicatedAdvertiser adv = h.set->dedicated_advertiser();
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Pending);  // no room: nothing sent yet
  const auto clock = platform::system_clock();
  auto timed = adv.wait_ready(*clock, clock->now() + 20ms);
  ASSERT_TRUE(timed.ok());
  EXPECT_EQ(timed.value(), Readiness::Pending);

  h.connect(v4(1));
  h.poll();  // answers the held three; the queued three move up in the next poll
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Pending);
  h.poll();
  for (auto& r : others) EXPECT_EQ(r.status(), Reply::Value);
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Pending);  // room now: its own request goes out
  EXPECT_EQ(h.set->held_maintenance_requests(), 0u);
  h.poll();
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Ready);
}

// A wait for room on the full maintenance channel is woken by the poll that takes a queued request, and
// its own request then goes out; on a clock that only moves when told to, the deadline alone ends it.
TEST(PeerSetAdvertiserReadiness, AWaitForRoomWakesOnThePollThatMakesRoomOrEndsAtItsDeadline) {
  Harness h;
  std::vector<Request> others;
  for (int i = 0; i < 3; ++i) others.push_back(*request(*h.set));
  h.poll();                                                        // three held
  for (int i = 0; i < 3; ++i) others.push_back(*request(*h.set));  // three queued: full

  platform::ManualClock manual;
  DedicatedAdvertiser timed = h.set->dedicated_advertiser();
  auto timed_out = std::async(std::launch::async, [&] { return timed.wait_ready(manual, manual.now() + 1s); });
  ASSERT_TRUE(manual.wait_for_waiter(manual.now() + 1s));
  manual.advance(1s);
  auto t = timed_out.get();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value(), Readiness::Pending);

  // The advertiser's wake of the peer set, told apart from the peer set's own wakes by its thread.
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  const auto test_thread = std::this_thread::get_id();
  h.set->wakeup()->register_waker([&] {
    if (std::this_thread::get_id() == test_thread) return;
    {
      std::lock_guard lk(mu);
      sent = true;
    }
    cv.notify_all();
  });
  DedicatedAdvertiser adv = h.set->dedicated_advertiser();
  const auto clock = platform::system_clock();
  auto waited = std::async(std::launch::async, [&] { return adv.wait_ready(*clock, clock->now() + 1h); });
  h.connect(v4(1));
  h.poll();  // answers the held three
  h.poll();  // takes the queued three: room
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return sent; });
  }
  h.poll();  // answers the advertiser's own request
  auto r = waited.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), Readiness::Ready);
  for (auto& o : others) EXPECT_EQ(o.status(), Reply::Value);
  h.set->wakeup()->register_waker({});  // the waker refers to this frame
}

TEST(PeerSetAdvertiserReadiness, PeerSetEndFailsTheRoundTrip) {
  // A request the peer set held when it went: the receive error, then "stopped" for every later poll.
  Harness h;
  DedicatedAdvertiser adv = h.set->dedicated_advertiser();
  EXPECT_EQ(adv.poll_ready().value(), Readiness::Pending);
  h.poll();
  DedicatedAdvertiser later(adv);
  h.set.reset();
  auto dropped = adv.poll_ready();
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().message, kMaintenanceDropped);
  for (auto* a : {&adv, &later}) {
    auto stopped = a->poll_ready();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, kMaintenanceStopped);
  }

  // An advertiser built without a peer set behind it can never become ready.
  Harness g;
  DedicatedAdvertiser detached(g.set->subscribe_ready_peers(), g.bans.subscribe(), [] { return Version{0}; },
                               norla_chain::parameters::Network::mainnet(), g.clock);
  auto r = detached.poll_ready();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kMaintenanceStopped);

  // A caller blocked waiting for the answer is released by the peer set's end.
  Harness k;
  DedicatedAdvertiser waiting = k.set->dedicated_advertiser();
  auto waited = std::async(std::launch::async, [&] { return waiting.wait_ready(*platform::system_clock(), std::nullopt); });
  while (k.set->held_maintenance_requests() == 0) {
    k.poll();
    std::this_thread::sleep_for(1ms);
  }
  k.set.reset();
  auto w = waited.get();
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message, kMaintenanceDropped);
}

TEST(PeerSetAdvertiserCall, ChoiceOfPeers) {
  struct Case {
    const char* name;
    std::uint8_t ordinary;
    std::uint8_t sidecars;
    bool to_all;
    bool broadcast_policy;
    std::size_t want;
  };
  const Case cases[] = {
      {"a third of seven, rounded up", 7, 0, false, false, 3},
      {"both sidecars and a third of the other seven", 7, 2, false, false, 5},
      {"to all", 7, 2, true, false, 9},
      {"broadcast policy", 7, 2, false, true, 9},
      {"a single peer", 1, 0, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerSetOptions opts;
    opts.sidecar_ips = {IpAddr::of(v4(99))};
    opts.max_connections_per_ip = 8;
    Harness h(opts);
    for (std::uint8_t i = 1; i <= c.ordinary; ++i) h.connect(v4(i));
    for (std::uint8_t i = 1; i <= c.sidecars; ++i) h.connect(v4(99, i), PeerServices::NODE_NETWORK, /*inbound=*/true);
    h.poll();
    const auto network = c.broadcast_policy ? norla_chain::parameters::Network::default_regtest()
                                            : norla_chain::parameters::Network::mainnet();
    DedicatedAdvertiser adv(h.set->subscribe_ready_peers(), h.bans.subscribe(), [&] { return h.min_version; }, network,
                            h.clock);
    BlockHash hash;
    hash.bytes[0] = 0x5a;
    auto call = c.to_all ? adv.call(req::AdvertiseBlockToAll{hash}) : adv.call(req::AdvertiseBlock{hash, std::nullopt});
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().peer_count(), c.want);
    std::size_t sidecar_adverts = 0, adverts = 0;
    for (const auto& [name, p] : h.peers) {
      auto* sink = static_cast<FakeSink*>(p->sink.get());
      adverts += sink->got.size();
      if (p->info->connected_addr.kind() == ConnectedAddr::Kind::In) sidecar_adverts += sink->got.size();
      for (const auto& a : sink->got) EXPECT_EQ(a.hash, hash);
    }
    EXPECT_EQ(adverts, c.want);
    EXPECT_EQ(sidecar_adverts, c.sidecars);  // sidecars never miss an advert nor use up the quota
  }
}

TEST(PeerSetAdvertiserCall, OnePeersErrorFailsTheCall) {
  Harness h;
  for (std::uint8_t i = 1; i <= 3; ++i) h.connect(v4(i));
  h.poll();
  DedicatedAdvertiser adv = h.set->dedicated_advertiser();
  auto call = adv.call(req::AdvertiseBlockToAll{});
  ASSERT_TRUE(call.ok());
  bool failed_one = false;
  for (const auto& [name, p] : h.peers) {
    auto* sink = static_cast<FakeSink*>(p->sink.get());
    ASSERT_EQ(sink->got.size(), 1u);  // every peer received it
    if (!failed_one) {
      (void)sink->got[0].reply.send(platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionClosed))));
      failed_one = true;
    } else {
      (void)sink->got[0].reply.send(platform::Status<SharedPeerError>{});
    }
  }
  auto done = call.value().wait(*platform::system_clock());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, PeerError(PeerError::Kind::ConnectionClosed).message());
}

TEST(PeerSetAdvertiserCall, RefusedSendsCompleteBeforeAnyReply) {
  // One peer's channel is full, the other's reply is an error already waiting: the refusal finished first,
  // whatever order the shuffle put the peers in.
  for (int round = 0; round < 16; ++round) {
    Harness h;
    auto full = h.connect(v4(1));
    auto answering = h.connect(v4(2));
    static_cast<FakeSink*>(full->sink.get())->capacity = 0;
    h.poll();
    DedicatedAdvertiser adv = h.set->dedicated_advertiser();
    auto call = adv.call(req::AdvertiseBlockToAll{});
    ASSERT_TRUE(call.ok());
    auto* sink = static_cast<FakeSink*>(answering->sink.get());
    ASSERT_EQ(sink->got.size(), 1u);
    (void)sink->got[0].reply.send(platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionClosed))));
    auto done = call.value().wait(*platform::system_clock());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "no available capacity");
  }
}

// Answers every advert at once, from whichever thread pushes it.
struct AnsweringSink final : AdvertSink {
  std::atomic<int> got{0};
  bool try_send(BlockAdvert a) override {
    ++got;
    (void)a.reply.send(platform::Status<SharedPeerError>{});
    return true;
  }
  bool is_closed() const override { return false; }
};

TEST(PeerSetAdvertiserCall, LimitedAdvertiserWaitsForThePeerSetThenAdvertises) {
  // The peer set is polled on its own thread, as the front's worker does; the advertiser's callers block on
  // the round trip until a peer is admitted.
  Harness h;
  auto sink = std::make_shared<AnsweringSink>();
  h.sink_for = [&](const PeerSocketAddr&) { return sink; };
  LimitedAdvertiser limited(h.set->dedicated_advertiser());
  auto not_yet = limited.ready_until(std::chrono::steady_clock::now() + 5ms);  // nobody polls the peer set
  ASSERT_TRUE(not_yet.ok());
  EXPECT_FALSE(not_yet.value());
  std::atomic<bool> admit{false}, stop{false};
  std::thread owner([&] {
    bool connected = false;
    while (!stop.load()) {
      if (admit.load() && !connected) {
        h.connect(v4(1));
        connected = true;
      }
      (void)h.set->poll_ready();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::future<platform::Status<AdvertError>>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return limited.advertise(req::AdvertiseBlockToAll{}); }));
  admit.store(true);
  for (auto& c : calls) {
    auto r = c.get();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  }
  EXPECT_EQ(sink->got.load(), 4);
  auto ready = limited.ready_until(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(ready.ok());
  EXPECT_TRUE(ready.value());
  stop.store(true);
  owner.join();

  h.set.reset();
  auto gone = limited.ready_until(std::chrono::steady_clock::now() + 60s);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, kMaintenanceStopped);
  auto refused = limited.advertise(req::AdvertiseBlock{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kMaintenanceStopped);
}

TEST(PeerSetAdvertiserCall, FrontWorkerAnswersTheRoundTripAndItsEndStopsIt) {
  // The peer set behind its buffered front on the production network: the worker answers the advertiser,
  // publishes eligibility once (not on every pass), and its shut-down stops the advertiser.
  auto discover = std::make_shared<NewPeerChannel>(8);
  auto [demand, demand_rx] = bounded_channel<PeerDemand>(6);
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  PeerSetOptions opts;
  opts.network = norla_chain::parameters::Network::brelm();
  auto set = std::make_unique<PeerSet>(opts, discover, demand, std::make_unique<FakeInventory>(), bans.subscribe(),
                                       [] { return Version{170100}; }, platform::system_clock());
  DedicatedAdvertiser adv = set->dedicated_advertiser();
  auto [handle_tx, handle_rx] = oneshot<BackgroundTasks>();
  BackgroundTask driver;
  NetworkService front =
      NetworkService::start(FrontParts{std::move(set), std::move(handle_rx), discover, demand}, driver);
  auto eligibility = front.subscribe_eligibility();

  auto peer = std::make_shared<FakePeer>();
  auto info = std::make_shared<ConnectionInfo>(ConnectionInfo{ConnectedAddr::out(v4(1)), {}, 0, false});
  info->remote.version = 170120;
  info->remote.services = PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK);
  peer->info = info;
  peer->sink = std::make_shared<AnsweringSink>();
  ASSERT_TRUE(discover->try_send(NewPeer{v4(1), std::make_unique<FakeService>(peer)}));

  auto ready = adv.wait_ready(*platform::system_clock(), std::nullopt);
  ASSERT_TRUE(ready.ok()) << ready.error().message;
  EXPECT_EQ(ready.value(), Readiness::Ready);
  for (int i = 0; i < 2000 && !eligibility.borrow(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(eligibility.borrow_and_update());
  // Many worker passes later the flag has not been sent again.
  for (int i = 0; i < 3; ++i) {
    auto r = adv.call(req::AdvertiseBlock{});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().wait(*platform::system_clock()).ok());
    ASSERT_TRUE(adv.wait_ready(*platform::system_clock(), std::nullopt).ok());
  }
  EXPECT_FALSE(eligibility.has_changed());

  front.shut_down();
  (void)adv.call(req::AdvertiseBlock{});
  auto stopped = adv.wait_ready(*platform::system_clock(), std::nullopt);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, kMaintenanceStopped);
}

}  // namespace
}  // namespace norla_network::peer_set
