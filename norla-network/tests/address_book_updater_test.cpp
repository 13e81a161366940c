// The address book updater: channel capacity, the request handler's answers, metrics and ban snapshot
// publication, and the worker's life cycle.
#include <gtest/gtest.h>

#include "address_book_fixture.hpp"
#include "norla_network/address_book_updater.hpp"

namespace norla_network {
namespace {

using namespace addrbook_test;

struct Updater {
  std::shared_ptr<platform::ManualClock> clock = fake_clock();
  UpdaterBundle u;
  explicit Updater(std::size_t per_ip = 2)
      : u(spawn_address_book_updater(make_config(per_ip), v4(203, 0, 113, 9), clock)) {}
  static Config make_config(std::size_t per_ip) {
    Config c;
    c.max_connections_per_ip = per_ip;
    return c;
  }
  AddressBookResponse call(AddressBookRequest r) {
    auto a = u.service.call(std::move(r));
    if (!a.ok()) throw std::runtime_error(a.error().message);
    return std::move(a).value();
  }
};

TEST(AddressBookUpdater, ChannelCapacity) {
  for (const auto& [target, cap] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 10}, {1, 10}, {2, 16}, {25, 200}})
    EXPECT_EQ(updater_channel_capacity(target), cap) << target;
}

TEST(AddressBookUpdater, ChangesPublishMetricsOnlyWhenTheBookChanges) {
  Updater t;
  (void)t.u.metrics.borrow_and_update();
  const auto a = v4(192, 0, 2, 1);
  auto r = std::get<response::Change>(t.call(request::Change{change::NewInitial{a}}));
  ASSERT_TRUE(r.stored);
  EXPECT_EQ(r.stored->addr, a);
  EXPECT_TRUE(t.u.metrics.has_changed());
  EXPECT_EQ(t.u.metrics.borrow_and_update().never_attempted_gossiped, 1u);
  // Refused (gossip over nothing new, a NewInitial on a never-attempted record is kept, so use a port-0 one).
  r = std::get<response::Change>(t.call(request::Change{change::NewInitial{v4(192, 0, 2, 2, 0)}}));
  EXPECT_FALSE(r.stored);
  EXPECT_FALSE(t.u.metrics.has_changed());
  // A batch of ignored changes publishes nothing either.
  (void)std::get<response::ChangeBatch>(
      t.call(request::ChangeBatch{{change::UpdateSelfConnection{v4(192, 0, 2, 3)}, change::NewInitial{v4(0, 0, 0, 0)}}}));
  EXPECT_FALSE(t.u.metrics.has_changed());
}

TEST(AddressBookUpdater, BansSendSnapshots) {
  Updater t;
  const auto a = v4(1, 2, 3, 4);
  ASSERT_TRUE(std::get<response::Change>(t.call(request::Change{connected(a)})).stored);
  (void)t.u.bans.borrow_and_update();
  EXPECT_FALSE(std::get<response::Change>(t.call(request::Change{misbehaved(a, 100)})).stored);
  ASSERT_TRUE(t.u.bans.has_changed());
  const BanSnapshot snap = t.u.bans.borrow_and_update();
  EXPECT_TRUE(ip_is_banned(*snap, IpAddr::of(a), t.clock->now()));
  // Another port of the same IP: refused, and the snapshot is sent again.
  EXPECT_FALSE(std::get<response::Change>(t.call(request::Change{change::NewInitial{v4(1, 2, 3, 4, 9999)}})).stored);
  EXPECT_TRUE(t.u.bans.has_changed());
  // A refusal for an unbanned IP sends nothing.
  (void)t.u.bans.borrow_and_update();
  (void)t.call(request::Change{change::NewInitial{v4(1, 2, 3, 5, 0)}});
  EXPECT_FALSE(t.u.bans.has_changed());
}

TEST(AddressBookUpdater, NextReconnectPeerMarksAnAttempt) {
  Updater t;
  (void)t.u.metrics.borrow_and_update();
  EXPECT_FALSE(std::get<response::NextReconnectPeer>(t.call(request::NextReconnectPeer{})).peer);
  EXPECT_FALSE(t.u.metrics.has_changed());
  const auto a = v4(192, 0, 2, 1), b = v4(192, 0, 2, 2);
  const std::uint32_t w = DateTime32::from_datetime(t.clock->wall_now())->timestamp();
  (void)t.call(request::ChangeBatch{{gossiped(a, w - 10), gossiped(b, w - 20)}});
  EXPECT_EQ(std::get<response::ReadyPeerCount>(t.call(request::ReadyPeerCount{})).count, 2u);
  const auto first = std::get<response::NextReconnectPeer>(t.call(request::NextReconnectPeer{})).peer;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->addr, a);  // the more recently seen one
  EXPECT_EQ(first->last_connection_state, PeerAddrState::AttemptPending);
  EXPECT_EQ(first->last_attempt, t.clock->now());
  const auto second = std::get<response::NextReconnectPeer>(t.call(request::NextReconnectPeer{})).peer;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->addr, b);
  EXPECT_EQ(std::get<response::ReadyPeerCount>(t.call(request::ReadyPeerCount{})).count, 0u);
}

TEST(AddressBookUpdater, ListRequests) {
  Updater t;
  const auto a = v4(192, 0, 2, 1), in = v4(192, 0, 2, 2);
  (void)t.call(request::ChangeBatch{{connected(a), connected(in, true)}});
  EXPECT_EQ(std::get<response::Peers>(t.call(request::RecentlyLivePeers{})).peers.size(), 2u);
  const auto cacheable = std::get<response::Peers>(t.call(request::CacheablePeers{})).peers;
  ASSERT_EQ(cacheable.size(), 1u);
  EXPECT_EQ(cacheable[0].addr, a);
}

TEST(AddressBookUpdater, ChannelRequestsAndWorkerLifetime) {
  auto t = std::make_unique<Updater>();
  ChangeSender tx = t->u.changes;
  // Without a reply: applied in order.
  send_request(tx, request::Change{change::NewInitial{v4(192, 0, 2, 1)}});
  // With a reply whose receiver is dropped: still applied.
  {
    auto reply = std::make_shared<std::promise<AddressBookResponse>>();
    ASSERT_TRUE(tx.send(AddressBookItem{request::Change{change::NewInitial{v4(192, 0, 2, 2)}}, reply}));
  }
  auto reply = std::make_shared<std::promise<AddressBookResponse>>();
  auto fut = reply->get_future();
  ASSERT_TRUE(tx.send(AddressBookItem{request::ReadyPeerCount{}, reply}));
  EXPECT_EQ(std::get<response::ReadyPeerCount>(fut.get()).count, 2u);

  // The worker outlives the service handle while senders exist, and ends once the last one goes, after
  // draining the queue.
  SharedAddressBook book = t->u.address_book;
  UpdaterWorker worker = std::move(t->u.worker);
  t->u.changes.reset();
  { AddressBookService gone = std::move(t->u.service); }
  send_request(tx, request::Change{change::NewInitial{v4(192, 0, 2, 3)}});
  tx.reset();
  (void)worker.join();
  EXPECT_EQ(book.with([](AddressBook& b) { return b.len(); }), 3u);
  EXPECT_EQ(AllAddressBookUpdaterSendersClosed{}.message(), "all address book updater senders are closed");

  // Sends into a closed channel are dropped without an error.
  auto [s, r] = change_channel(1);
  r.close();
  send_request(s, request::ReadyPeerCount{});
}

TEST(AddressBookUpdater, ServiceErrorsOnceItsWorkerIsGone) {
  Updater t;
  t.u.service.shutdown();
  EXPECT_FALSE(t.u.service.call(request::ReadyPeerCount{}).ok());
}

}  // namespace
}  // namespace norla_network
