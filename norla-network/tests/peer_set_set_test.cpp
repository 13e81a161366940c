// The peer set over fake peer services: admission, readiness, removal, ready-peer choice, inventory and find
// routing, fan-out, stall counting, bans and the demand signal.
#include "norla_network/peer_set/set.hpp"
#include "norla_network/peer_set/advertiser.hpp"
#include "norla_network/peer_set/candidate_set.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "norla_network/peer/runtime.hpp"
#include "peer_set_fixture.hpp"

namespace norla_network::peer_set {
namespace {

using namespace fixture;


NetworkResponse blocks_available() {
  return rsp::Blocks{{BlockItem::available(nullptr, std::nullopt)}};
}

TEST(PeerSetAdmission, DuplicatesAndPerIpLimit) {
  PeerSetOptions opts;
  opts.sidecar_ips = {IpAddr::of(v4(9))};
  Harness h(opts);
  EXPECT_EQ(h.set->connection_limit(), 200u);
  EXPECT_EQ(h.set->max_conns_per_ip(), 1u);

  auto first = h.connect(v4(1));
  auto dup = h.connect(v4(1));  // the same address: dropped, the first kept
  h.connect(v4(1, 9999));       // another port on the same IP: over the limit
  h.connect(PeerSocketAddr::v6(v4(2).wire_bytes(), 8233));  // ::ffff:203.0.113.2
  h.connect(v4(2));                                          // counts as the same IPv4 address
  std::array<std::uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8};
  a[15] = 1;
  std::array<std::uint8_t, 16> b = a, c = a;
  b[15] = 2;
  c[7] = 1;  // another /64
  h.connect(PeerSocketAddr::v6(a, 8233));
  h.connect(PeerSocketAddr::v6(b, 8233));
  h.connect(PeerSocketAddr::v6(c, 8233));
  h.connect(v4(9, 1), PeerServices::NODE_NETWORK, /*inbound=*/true);  // sidecars are never limited
  h.connect(v4(9, 2), PeerServices::NODE_NETWORK, /*inbound=*/true);
  h.connect(v4(9, 3), PeerServices::NODE_NETWORK, /*inbound=*/false);  // outbound: an ordinary peer, over the limit
  EXPECT_EQ(h.poll(), Readiness::Ready);

  EXPECT_TRUE(h.set->is_ready(v4(1)));
  EXPECT_FALSE(h.set->is_connected(v4(1, 9999)));
  EXPECT_TRUE(h.set->is_connected(PeerSocketAddr::v6(v4(2).wire_bytes(), 8233)));
  EXPECT_FALSE(h.set->is_connected(v4(2)));
  EXPECT_TRUE(h.set->is_connected(PeerSocketAddr::v6(a, 8233)));
  EXPECT_FALSE(h.set->is_connected(PeerSocketAddr::v6(b, 8233)));
  EXPECT_TRUE(h.set->is_connected(PeerSocketAddr::v6(c, 8233)));
  EXPECT_TRUE(h.set->is_connected(v4(9, 1)));
  EXPECT_TRUE(h.set->is_connected(v4(9, 2)));
  EXPECT_FALSE(h.set->is_connected(v4(9, 3)));
  EXPECT_TRUE(h.set->ready_peers().at(v4(9, 1)).is_sidecar);
  EXPECT_FALSE(h.set->ready_peers().at(v4(1)).is_sidecar);
  EXPECT_EQ(h.set->ready_count(), 6u);

  PeerSetOptions two;
  two.max_connections_per_ip = 2;
  Harness h2(two);
  h2.connect(v4(1));
  h2.connect(v4(1, 2));
  h2.connect(v4(1, 3));
  h2.poll();
  EXPECT_EQ(h2.set->ready_count(), 2u);
}

TEST(PeerSetReadiness, FailuresTimeoutsBansAndVersions) {
  Harness h;
  auto failing = h.connect(v4(1));
  auto slow = h.connect(v4(2));
  auto banned = h.connect(v4(3));
  auto old = h.connect(v4(4), PeerServices::NODE_NETWORK, false, /*version=*/170000);
  h.connect(v4(5));
  slow->state = State::Pending;
  EXPECT_EQ(h.poll(), Readiness::Ready);
  EXPECT_FALSE(h.set->is_connected(v4(4)));  // below the minimum: cancelled at admission
  EXPECT_FALSE(h.set->ready_peers().count(v4(4)));
  EXPECT_TRUE(h.set->is_connected(v4(2)));
  EXPECT_EQ(h.set->unready_count(), 1u);

  failing->state = State::Failed;  // a ready peer that fails is removed
  auto bans = std::make_shared<BannedIps>();
  (*bans)[IpAddr::of(v4(3))] = h.clock->now();
  h.bans.send(bans);  // a ready peer whose IP is banned is dropped silently
  h.clock->advance(19s);
  h.poll();
  EXPECT_FALSE(h.set->is_connected(v4(1)));
  EXPECT_FALSE(h.set->is_connected(v4(3)));
  EXPECT_FALSE(h.set->ready_peers().count(v4(3)));
  EXPECT_TRUE(h.set->is_connected(v4(2)));
  h.clock->advance(1s);  // twenty seconds unready: dropped
  h.poll();
  EXPECT_FALSE(h.set->is_connected(v4(2)));
  EXPECT_FALSE(h.set->ready_peers().count(v4(2)));
  EXPECT_EQ(h.set->ready_count(), 1u);

  // A minimum version raised later drops the outdated ready peer.
  h.min_version = 170200;
  EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(h.set->ready_count(), 0u);
}

TEST(PeerSetReadiness, DemandWhenNoPeerIsReadyAndClosedDiscovery) {
  Harness h({}, /*demand_capacity=*/1);
  EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(h.poll(), Readiness::Pending);  // a full demand channel does not block
  EXPECT_EQ(h.demands(), 1u);
  h.connect(v4(1));
  EXPECT_EQ(h.poll(), Readiness::Ready);
  EXPECT_EQ(h.demands(), 0u);

  h.discover->drop_sender();
  auto r = h.set->poll_ready();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "discovery stream closed");
}

TEST(PeerSetReadiness, DemandWithoutAReadyPeerIsPaced) {
  // The owner polls every few milliseconds; a peerless node must not turn each poll into a crawler task.
  Harness h;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(h.demands(), 1u);
  h.clock->advance(MIN_PEER_RECONNECTION_DELAY - 1ns);
  h.poll();
  EXPECT_EQ(h.demands(), 0u);
  h.clock->advance(1ns);  // one connection attempt's spacing later
  h.poll();
  h.poll();
  EXPECT_EQ(h.demands(), 1u);

  // A peer that was ready and is busy again a spacing after the last demand: the next poll without a ready
  // peer asks at once.
  auto p = h.connect(v4(1));
  EXPECT_EQ(h.poll(), Readiness::Ready);
  EXPECT_EQ(h.demands(), 0u);
  h.clock->advance(MIN_PEER_RECONNECTION_DELAY);
  p->state = State::Pending;
  auto busy = h.set->call(req::FindBlocks{});  // takes the only ready peer
  EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(h.demands(), 1u);

  // Ready and busy again within the spacing (a peer serving one request after another): no demand until the
  // spacing has passed, and then one, due at the worker's deadline.
  p->state = State::Ready;
  EXPECT_EQ(h.poll(), Readiness::Ready);
  p->state = State::Pending;
  auto busy_again = h.set->call(req::FindBlocks{});
  EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(h.demands(), 0u);
  const auto due = h.set->next_deadline();
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(*due, h.clock->now() + MIN_PEER_RECONNECTION_DELAY);
  h.clock->advance(MIN_PEER_RECONNECTION_DELAY);
  EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(h.demands(), 1u);
}

TEST(PeerSetReadiness, RemoveOnlyInSnapshot) {
  Harness h;
  h.connect(v4(1));
  h.poll();
  h.set->remove(v4(1));
  h.set->remove(v4(7));  // unknown: nothing happens
  EXPECT_FALSE(h.set->is_connected(v4(1)));
  EXPECT_TRUE(h.set->ready_peers().empty());
  EXPECT_FALSE(h.set->current_load(v4(1)));
}

TEST(PeerSetDispatch, LessLoadedChoiceAndRefusals) {
  Harness h;
  // No ready peer: a direct call fails with the no-ready-peer error.
  auto none = h.set->call(req::Ping{1});
  auto nr = none.try_get();
  ASSERT_TRUE(nr && !nr->ok());
  EXPECT_EQ(nr->error().message(), "No ready peers available");

  auto p1 = h.connect(v4(1));
  auto p2 = h.connect(v4(2));
  auto p3 = h.connect(v4(3));
  for (auto& p : {p2, p3})
    p->auto_answer = [](const NetworkRequest&) { return std::optional<PeerResult>(NetworkResponse(rsp::Pong{})); };
  h.poll();
  // A find goes to the first peer in rotation and stays unanswered: that peer carries load.
  auto pending = h.set->call(req::FindBlocks{});
  ASSERT_EQ(p1->calls.size(), 1u);
  h.poll();
  ASSERT_TRUE(h.set->is_ready(v4(1)));
  EXPECT_GT(*h.set->current_load(v4(1)), *h.set->current_load(v4(2)));
  // The most loaded of three peers loses every comparison it is drawn into.
  for (int i = 0; i < 60; ++i) {
    auto r = h.set->call(req::Ping{static_cast<Nonce>(i)});
    EXPECT_TRUE(r.try_get().has_value());
    h.poll();
  }
  EXPECT_EQ(p1->calls.size(), 1u);
  EXPECT_EQ(p2->calls.size() + p3->calls.size(), 60u);

  for (NetworkRequest r : {NetworkRequest(req::AdvertiseBlock{}), NetworkRequest(req::AdvertiseBlockToAll{})}) {
    auto res = h.set->call(r).try_get();
    ASSERT_TRUE(res && !res->ok());
    EXPECT_EQ(res->error().message(), "block adverts require the dedicated advertiser");
  }
  auto poll = h.set->call(req::PollPeerSet{}).try_get();
  ASSERT_TRUE(poll && poll->ok());
  EXPECT_TRUE(std::holds_alternative<rsp::Nil>(poll->value()));
}

TEST(PeerSetDispatch, AWaitEndsWithTheAnswerOrTheStopNotWithItsBound) {
  using namespace std::chrono_literals;
  // The bound is an hour: a wait that missed its wake-up would hold the test far past any run.
  Harness h;
  auto p = h.connect(v4(1));
  h.poll();
  auto pending = h.set->call(req::FindBlocks{});
  ASSERT_EQ(p->calls.size(), 1u);
  // A slow peer: the answer comes once the caller has looked and is about to block.
  std::promise<void> parked_once;
  std::once_flag once;
  pending.on_parking([&] { std::call_once(once, [&] { parked_once.set_value(); }); });
  auto answered = std::async(std::launch::async, [&] { return pending.wait_for(1h); });
  parked_once.get_future().wait();
  ASSERT_FALSE(p->calls[0].second.send(NetworkResponse(rsp::Pong{})).has_value());
  auto got = answered.get();
  ASSERT_TRUE(got && got->ok());
  EXPECT_TRUE(std::holds_alternative<rsp::Pong>(got->value()));

  // An unanswered request: the stop ends the wait, with nothing.
  h.poll();
  auto unanswered = h.set->call(req::FindBlocks{});
  ASSERT_EQ(p->calls.size(), 2u);
  std::stop_source stop;
  std::promise<void> parked;
  auto stopped = std::async(std::launch::async, [&] {
    parked.set_value();
    return unanswered.wait_for(1h, stop.get_token());
  });
  parked.get_future().wait();
  stop.request_stop();
  EXPECT_FALSE(stopped.get().has_value());
  EXPECT_FALSE(unanswered.try_get().has_value());  // still pending: only the wait ended
}

TEST(PeerSetDispatch, SinglePeerTakesEveryRequest) {
  Harness h;
  auto p = h.connect(v4(1));
  p->auto_answer = [](const NetworkRequest&) { return std::optional<PeerResult>(NetworkResponse(rsp::Nil{})); };
  h.poll();
  for (int i = 0; i < 3; ++i) {
    (void)h.set->call(req::Peers{});
    h.poll();
  }
  EXPECT_EQ(p->calls.size(), 3u);
}

TEST(PeerSetInventoryRouting, AdvertisedPeersDeliveriesAndNotFound) {
  Harness h;
  auto adv = h.connect(v4(1));
  auto other = h.connect(v4(2));
  h.connect(v4(3));
  BlockHash hash;
  hash.bytes[0] = 7;
  h.inv->push_back(InventoryChange{InventoryStatus::Available, {InventoryHash::block(hash)}, v4(1)});
  h.poll();

  // Routed to the advertiser; its delivery is recorded.
  auto r = h.set->call(req::BlocksByHash{{hash}});
  ASSERT_EQ(adv->calls.size(), 1u);
  (void)adv->calls[0].second.send(blocks_available());
  ASSERT_TRUE(r.try_get() && r.try_get()->ok());
  h.poll();
  EXPECT_EQ(h.set->inventory_registry().delivery_peers(InventoryHash::block(hash)), std::vector{v4(1)});

  // Two hashes: the less-loaded route, whoever advertised them.
  BlockHash other_hash;
  other_hash.bytes[0] = 8;
  (void)h.set->call(req::BlocksByHash{{hash, other_hash}});
  h.poll();

  // A peer that answers not-found is then registered as lacking the item and is not chosen for it again.
  BlockHash h2;
  h2.bytes[0] = 9;
  h.inv->push_back(InventoryChange{InventoryStatus::Available, {InventoryHash::block(h2)}, v4(2)});
  h.poll();
  const std::size_t before = other->calls.size();
  auto nf = h.set->call(req::BlocksByHash{{h2}});
  ASSERT_EQ(other->calls.size(), before + 1);
  (void)other->calls.back().second.send(
      platform::err(SharedPeerError(PeerError::not_found_response({InventoryHash::block(h2)}))));
  ASSERT_TRUE(nf.try_get() && !nf.try_get()->ok());
  h.poll();
  EXPECT_TRUE(h.set->inventory_registry().is_lacking(InventoryHash::block(h2), v4(2)));
  for (int i = 0; i < 10; ++i) {
    const std::size_t n = other->calls.size();
    auto again = h.set->call(req::BlocksByHash{{h2}});
    EXPECT_EQ(other->calls.size(), n);
    h.poll();
  }
}

TEST(PeerSetInventoryRouting, TransactionLackedByAllIsRefused) {
  Harness h;
  h.connect(v4(1));
  h.connect(v4(2));
  norla_chain::transaction::MempoolTxId id;
  id.id.bytes[0] = 5;
  for (auto p : {v4(1), v4(2)})
    h.inv->push_back(InventoryChange{InventoryStatus::Missing, {InventoryHash::tx(id.id)}, p});
  h.poll();
  auto r = h.set->call(req::TransactionsById{{id}}).try_get();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().kind(), PeerError::Kind::NotFoundRegistry);
  EXPECT_NE(r->error().message().find("All ready peers are registered as recently missing these items: "),
            std::string::npos);
}

TEST(PeerSetInventoryRouting, BusyAdvertiserMakesTheRequestWaitThenServed) {
  Harness h;
  auto adv = h.connect(v4(1));
  h.poll();
  BlockHash hash;
  hash.bytes[0] = 3;
  h.inv->push_back(InventoryChange{InventoryStatus::Available, {InventoryHash::block(hash)}, v4(1)});
  h.poll();
  adv->state = State::Pending;
  (void)h.set->call(req::Peers{});  // the advertiser is now busy
  h.poll();
  // The queued request is sent from a later poll, inside the span of the caller that queued it.
  const platform::log::Span caller = platform::log::info_span("caller_target", "caller");
  ASSERT_TRUE(caller.is_enabled());
  auto r = [&] {
    const platform::log::SpanGuard entered = caller.enter();
    return h.set->call(req::BlocksByHash{{hash}});
  }();
  EXPECT_FALSE(r.try_get());  // queued
  adv->state = State::Ready;
  h.poll();
  ASSERT_EQ(adv->calls.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<req::BlocksByHash>(adv->calls[1].first));
  EXPECT_EQ(adv->call_spans[1], "caller");

  // A queued request whose 1.5 s pass without a peer is refused as "waited".
  adv->state = State::Pending;
  (void)h.set->call(req::Peers{});
  h.poll();
  auto late = h.set->call(req::BlocksByHash{{hash}});
  h.clock->advance(1600ms);
  h.poll();
  auto lr = late.try_get();
  ASSERT_TRUE(lr && !lr->ok());
  EXPECT_EQ(lr->error().kind(), PeerError::Kind::NotFoundRegistry);
}

TEST(PeerSetInventoryRouting, BlockDownloadGoesToCompactAdvertiser) {
  Harness h;
  h.connect(v4(1));
  auto named = h.connect(v4(2), PeerServices::NODE_NETWORK, false, 170120, /*compact=*/true);
  h.poll();
  BlockHash hash;
  hash.bytes[0] = 4;
  for (int i = 0; i < 5; ++i) {
    (void)h.set->call(req::BlockDownload{hash, v4(2)});
    h.poll();
  }
  EXPECT_EQ(named->calls.size(), 5u);
}

TEST(PeerSetFindRouting, RotationQueueAndStalls) {
  Harness h;
  auto p1 = h.connect(v4(1));
  auto p2 = h.connect(v4(2));
  auto pruned = h.connect(v4(3), PeerServices::NODE_NETWORK | PeerServices::NODE_PRUNED);
  h.poll();
  // Full-block peers in rotation; the pruned peer is skipped while a full-block peer is ready.
  for (int i = 0; i < 4; ++i) {
    (void)h.set->call(req::FindBlocks{});
    h.poll();
  }
  EXPECT_EQ(p1->calls.size(), 2u);
  EXPECT_EQ(p2->calls.size(), 2u);
  EXPECT_TRUE(pruned->calls.empty());

}

TEST(PeerSetFindRouting, StallsDropAPeerAtTheThirdFailureInARow) {
  Harness h;
  auto p1 = h.connect(v4(1));
  h.poll();
  auto answer = [&](bool ok) {
    auto r = h.set->call(req::FindHeaders{});
    auto& last = p1->calls.back();
    if (ok) {
      (void)last.second.send(NetworkResponse(rsp::BlockHeaders{}));
    } else {
      (void)last.second.send(platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionReceiveTimeout))));
    }
    EXPECT_TRUE(r.try_get());
    h.poll();
  };
  for (bool ok : {false, false, true, false, false}) answer(ok);
  EXPECT_TRUE(h.set->is_connected(v4(1)));
  // A non-find answer does not count either way.
  auto ping = h.set->call(req::FindBlocks{});
  (void)p1->calls.back().second.send(NetworkResponse(rsp::Nil{}));
  EXPECT_TRUE(ping.try_get());
  h.poll();
  EXPECT_TRUE(h.set->is_connected(v4(1)));
  answer(false);
  EXPECT_FALSE(h.set->is_connected(v4(1)));

  // A report about an earlier connection to the same address changes nothing for the new one.
  Harness g;
  auto old = g.connect(v4(1));
  g.poll();
  auto r = g.set->call(req::FindBlocks{});
  g.set->remove(v4(1));
  auto fresh = g.connect(v4(1));
  g.poll();
  for (int i = 0; i < 2; ++i) {
    auto f = g.set->call(req::FindBlocks{});
    (void)fresh->calls.back().second.send(platform::err(SharedPeerError(PeerError(PeerError::Kind::Overloaded))));
    EXPECT_TRUE(f.try_get());
    g.poll();
  }
  (void)old->calls.back().second.send(platform::err(SharedPeerError(PeerError(PeerError::Kind::Overloaded))));
  EXPECT_TRUE(r.try_get());
  g.poll();
  EXPECT_TRUE(g.set->is_connected(v4(1)));
}

TEST(PeerSetFindRouting, QueuedUntilAPeerIsReady) {
  Harness h;
  auto p = h.connect(v4(1));
  p->state = State::Pending;
  h.poll();
  auto r = h.set->call(req::FindBlocks{});
  EXPECT_FALSE(r.try_get());
  p->state = State::Ready;
  h.poll();
  ASSERT_EQ(p->calls.size(), 1u);
  (void)p->calls[0].second.send(NetworkResponse(rsp::BlockHashes{}));
  auto got = r.try_get();
  ASSERT_TRUE(got && got->ok());
  EXPECT_TRUE(std::holds_alternative<rsp::BlockHashes>(got->value()));

  // Without any peer the queue holds sixteen requests; the seventeenth fails at once.
  Harness empty;
  std::vector<PeerSetResponse> held;
  for (std::size_t i = 0; i < FIND_QUEUE_CAPACITY; ++i) held.push_back(empty.set->call(req::FindBlocks{}));
  auto over = empty.set->call(req::FindBlocks{}).try_get();
  ASSERT_TRUE(over && !over->ok());
  EXPECT_EQ(over->error().message(), "No ready peers available");
  // Dropping the peer set tells the parked callers.
  empty.set.reset();
  auto parked = held[0].try_get();
  ASSERT_TRUE(parked && !parked->ok());
}

TEST(PeerSetFindRouting, QueuedRequestsTakingTheLastPeerLookAtUnreadyPeersAgain) {
  Harness h;
  auto p = h.connect(v4(1));
  p->state = State::Pending;
  h.poll();
  auto first = h.set->call(req::FindBlocks{});
  auto second = h.set->call(req::FindBlocks{});
  ASSERT_TRUE(p->calls.empty());
  p->state = State::Ready;
  (void)h.demands();  // the polls without a ready peer asked for more
  const auto woken = h.set->wakeup()->generation();
  // The first queued find takes the only ready peer; the second pass over the unready peers finds it ready
  // again and the second find takes it too, so no peer is left ready and the poll asks to be run again.
  EXPECT_EQ(h.poll(), Readiness::Pending);
  EXPECT_EQ(p->calls.size(), 2u);
  EXPECT_GT(h.set->wakeup()->generation(), woken);
  EXPECT_EQ(h.demands(), 0u);  // no demand on this path: a peer was ready
}

// Routing a parked find asks for another poll, even when the peer it took is then busy and no other event
// would run the readiness code.
TEST(PeerSetFindRouting, RoutingAQueuedFindWakesThePeerSet) {
  Harness h;
  auto p = h.connect(v4(1));
  p->state = State::Pending;
  h.poll();
  auto first = h.set->call(req::FindBlocks{});
  auto second = h.set->call(req::FindBlocks{});
  FakePeer* busy = p.get();
  p->auto_answer = [busy](const NetworkRequest&) {
    busy->state = State::Pending;
    return std::optional<PeerResult>();
  };
  p->state = State::Ready;
  const auto woken = h.set->wakeup()->generation();
  EXPECT_EQ(h.poll(), Readiness::Pending);
  ASSERT_EQ(p->calls.size(), 1u);
  EXPECT_GT(h.set->wakeup()->generation(), woken);
  EXPECT_FALSE(second.try_get().has_value());  // still parked for the next ready peer
}

TEST(PeerSetFindRouting, ARequestParkedInEitherQueueWakesThePeerSet) {
  struct Case {
    const char* name;
    NetworkRequest request;
  };
  const std::vector<Case> cases = {
      {"a find with no ready peer", NetworkRequest(req::FindBlocks{})},
      {"a block download waiting for an unready full-block peer", NetworkRequest(req::BlockDownload{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto p = h.connect(v4(1));
    p->state = State::Pending;
    h.poll();
    const auto woken = h.set->wakeup()->generation();
    auto r = h.set->call(c.request);
    EXPECT_FALSE(r.try_get().has_value());  // parked, not refused
    // Served by the readiness code, which the wake-up runs even when no caller waits.
    EXPECT_GT(h.set->wakeup()->generation(), woken);
  }
}

// A drain that routed a queued block download while another still waits wakes the readiness code again;
// queued downloads that used up the ready peers leave the last ready peer to direct callers, and the next
// call that finds a peer ready and the queue still waiting wakes the readiness code to serve it.
TEST(PeerSetInventoryRouting, ACallAfterTheQueueUsedUpThePeersWakesThePeerSet) {
  Harness h;
  auto p1 = h.connect(v4(1));
  auto p2 = h.connect(v4(2));
  p1->state = State::Pending;
  p2->state = State::Pending;
  h.poll();
  BlockHash a, b;
  a.bytes[0] = 1;
  b.bytes[0] = 2;
  auto first = h.set->call(req::BlockDownload{a, std::nullopt});
  auto second = h.set->call(req::BlockDownload{b, std::nullopt});
  ASSERT_FALSE(first.try_get().has_value());
  ASSERT_FALSE(second.try_get().has_value());
  // The first queued download takes the only ready peer, which stays busy with it.
  FakePeer* busy = p1.get();
  p1->auto_answer = [busy](const NetworkRequest&) {
    busy->state = State::Pending;
    return std::optional<PeerResult>();
  };
  p1->state = State::Ready;
  const auto before_drain = h.set->wakeup()->generation();
  h.poll();
  ASSERT_EQ(p1->calls.size(), 1u);
  EXPECT_GT(h.set->wakeup()->generation(), before_drain);  // routed one, another still waits
  // The second peer becomes ready: the queue leaves it to direct callers.
  p2->state = State::Ready;
  h.poll();
  ASSERT_TRUE(p2->calls.empty());
  ASSERT_FALSE(second.try_get().has_value());
  const auto woken = h.set->wakeup()->generation();
  (void)h.set->call(req::PollPeerSet{});
  EXPECT_GT(h.set->wakeup()->generation(), woken);
  // The poll that wake-up brings serves the queued download.
  h.poll();
  ASSERT_EQ(p2->calls.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<req::BlockDownload>(p2->calls[0].first));
}

TEST(PeerSetFanOut, ShareOfReadyPeers) {
  struct Case {
    std::uint8_t peers;
    std::size_t want;
  } cases[] = {{1, 1}, {3, 1}, {4, 2}, {7, 3}, {9, 3}};
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::shared_ptr<FakePeer>> ps;
    for (std::uint8_t i = 0; i < c.peers; ++i) ps.push_back(h.connect(v4(static_cast<std::uint8_t>(i + 1))));
    h.poll();
    auto r = h.set->call(req::AdvertiseTransactionIds{{}, std::nullopt});
    std::size_t got = 0;
    for (auto& p : ps) {
      got += p->calls.size();
      for (auto& [req, tx] : p->calls) (void)tx.send(platform::err(SharedPeerError(PeerError(PeerError::Kind::Overloaded))));
    }
    EXPECT_EQ(got, c.want) << int(c.peers);
    auto res = r.try_get();  // failures are absorbed
    ASSERT_TRUE(res && res->ok());
    EXPECT_TRUE(std::holds_alternative<rsp::Nil>(res->value()));
  }
}

TEST(PeerSetFanOut, PushReachesSidecarsAndPendingSidecarLater) {
  PeerSetOptions opts;
  opts.sidecar_ips = {IpAddr::of(v4(9))};
  Harness h(opts);
  auto side_ready = h.connect(v4(9, 1), PeerServices::NODE_NETWORK, true);
  auto side_busy = h.connect(v4(9, 2), PeerServices::NODE_NETWORK, true);
  std::vector<std::shared_ptr<FakePeer>> ordinary;
  for (std::uint8_t i = 1; i <= 4; ++i) ordinary.push_back(h.connect(v4(i)));
  side_busy->state = State::Pending;
  h.poll();
  (void)h.set->call(req::PushTransaction{});
  EXPECT_EQ(side_ready->calls.size(), 1u);
  EXPECT_TRUE(side_busy->calls.empty());
  std::size_t n = 0;
  for (auto& p : ordinary) n += p->calls.size();
  EXPECT_EQ(n, 2u);  // ceil(5 ready / 3)
  side_busy->state = State::Ready;
  h.poll();
  EXPECT_EQ(side_busy->calls.size(), 1u);
}

}  // namespace
}  // namespace norla_network::peer_set

namespace norla_network::peer_set {
namespace {

using namespace fixture;

TEST(PeerSetFanOut, ProductionNetworkAnnouncesToAtLeastThree) {
  struct Case {
    bool production;
    bool with_advertiser;
    std::size_t want;
  } cases[] = {{false, false, 2}, {true, false, 3}, {true, true, 2}};
  for (const auto& c : cases) {
    PeerSetOptions opts;
    if (c.production) opts.network = norla_chain::parameters::Network::brelm();
    Harness h(opts);
    std::vector<std::shared_ptr<FakePeer>> ps;
    for (std::uint8_t i = 1; i <= 4; ++i) ps.push_back(h.connect(v4(i)));
    h.poll();
    Advertiser adv;
    if (c.with_advertiser) adv = v4(1);
    (void)h.set->call(req::AdvertiseTransactionIds{{}, adv});
    std::size_t got = 0;
    for (auto& p : ps) got += p->calls.size();
    EXPECT_EQ(got, c.want);
    // The eligibility flag is kept on the production network only.
    EXPECT_EQ(h.set->eligible(), c.production);
  }
}

}  // namespace
}  // namespace norla_network::peer_set

namespace norla_network::peer_set {
namespace {

using namespace fixture;

TEST(PeerSetAdvertiser, ChoosesEligiblePeersAndReportsErrors) {
  PeerSetOptions opts;
  opts.sidecar_ips = {IpAddr::of(v4(9))};
  Harness h(opts);
  std::map<std::string, std::shared_ptr<FakeSink>> sinks;
  h.sink_for = [&](const PeerSocketAddr& k) {
    auto s = std::make_shared<FakeSink>();
    sinks[k.to_string()] = s;
    return s;
  };
  for (std::uint8_t i = 1; i <= 6; ++i) h.connect(v4(i));
  h.connect(v4(9, 1), PeerServices::NODE_NETWORK, /*inbound=*/true);
  h.connect(v4(20), PeerServices::NODE_NETWORK, false, /*version=*/170000);  // outdated: never admitted
  DedicatedAdvertiser adv(h.set->subscribe_ready_peers(), h.bans.subscribe(), [&] { return h.min_version; },
                          norla_chain::parameters::Network::mainnet(), h.clock);
  auto none = adv.call(req::AdvertiseBlock{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().wait(*platform::system_clock()).error().message, "no eligible peers for block advertisement");
  h.poll();

  auto total = [&] {
    std::size_t n = 0;
    for (auto& [k, s] : sinks) n += s->got.size();
    return n;
  };
  auto one = adv.call(req::AdvertiseBlock{});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().peer_count(), 4u);  // the sidecar plus ceil(7 / 3) = 3 others
  EXPECT_EQ(sinks[v4(9, 1).to_string()]->got.size(), 1u);
  EXPECT_EQ(total(), 4u);
  for (auto& [k, s] : sinks)
    for (auto& a : s->got) (void)a.reply.send(platform::Status<SharedPeerError>{});
  EXPECT_TRUE(one.value().wait(*platform::system_clock()).ok());

  for (auto& [k, s] : sinks) s->got.clear();
  sinks[v4(1).to_string()]->capacity = 0;  // full: that peer fails, the others still get it
  auto all = adv.call(req::AdvertiseBlockToAll{});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value().peer_count(), 7u);
  EXPECT_EQ(total(), 6u);
  for (auto& [k, s] : sinks)
    for (auto& a : s->got) (void)a.reply.send(platform::Status<SharedPeerError>{});
  EXPECT_EQ(all.value().wait(*platform::system_clock()).error().message, "no available capacity");

  sinks[v4(2).to_string()]->closed = true;  // closed: not eligible any more
  auto bans = std::make_shared<BannedIps>();
  (*bans)[IpAddr::of(v4(3))] = h.clock->now();
  h.bans.send(bans);
  auto fewer = adv.call(req::AdvertiseBlockToAll{});
  ASSERT_TRUE(fewer.ok());
  EXPECT_EQ(fewer.value().peer_count(), 5u);

  auto wrong = adv.call(req::Ping{});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "not a block advertisement");
}

}  // namespace
// A push with no peer ready (only a busy sidecar) is kept for the sidecar and answers Nil at once.
TEST(PeerSetFanOut, PushWithNoReadyPeerAnswersNilAndWaitsForTheSidecar) {
  PeerSetOptions opts;
  opts.sidecar_ips = {IpAddr::of(v4(9))};
  Harness h(opts);
  auto side_busy = h.connect(v4(9, 2), PeerServices::NODE_NETWORK, true);
  side_busy->state = State::Pending;
  h.poll();
  auto r = h.set->call(req::PushTransaction{});
  auto res = r.try_get();
  ASSERT_TRUE(res && res->ok());
  EXPECT_TRUE(std::holds_alternative<rsp::Nil>(res->value()));
  EXPECT_TRUE(side_busy->calls.empty());
  side_busy->state = State::Ready;
  h.poll();
  EXPECT_EQ(side_busy->calls.size(), 1u);
}

}  // namespace norla_network::peer_set
