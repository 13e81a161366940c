// The inventory registry: change registration, record operations, limits, rotation and the queries.
#include "norla_network/peer_set/inventory_registry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <set>

#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

// The registry takes ownership of its source, so the queue sits behind a shared pointer that lets
// a test go on adding events afterwards. An empty queue means nothing for now; a closed channel is
// an event of its own.
struct FakeSource final : InventoryChangeSource {
  std::shared_ptr<std::deque<InventoryEvent>> q = std::make_shared<std::deque<InventoryEvent>>();
  std::optional<InventoryEvent> try_next() override {
    if (q->empty()) return std::nullopt;
    auto e = std::move(q->front());
    q->pop_front();
    return e;
  }
};

// Two bytes of the hash vary, which gives up to 65536 distinct values; the limit test needs more
// than the 256 that one byte offers.
InventoryHash block(std::uint8_t n, std::uint8_t m = 0) {
  InventoryHash h;
  h.kind = InventoryHash::Kind::Block;
  h.hash[0] = n;
  h.hash[1] = m;
  return h;
}
PeerSocketAddr peer(std::uint16_t n) { return PeerSocketAddr::v4(198, 51, 100, static_cast<std::uint8_t>(n % 250), 1000 + n); }

// The registry starts at the same instant as t0, so offsets from t0 are also offsets from its
// start.
struct Fixture {
  std::shared_ptr<std::deque<InventoryEvent>> q;
  Instant t0 = Instant{} + 1000s;
  InventoryRegistry reg;
  Fixture() : Fixture(std::make_unique<FakeSource>()) {}
  // The queue pointer is copied before the source is moved into the registry. This depends on q
  // being declared ahead of reg, because members are initialised in declaration order.
  explicit Fixture(std::unique_ptr<FakeSource> s) : q(s->q), reg(std::move(s), Instant{} + 1000s) {}

  // Only queues the change. The registry takes it in at the next poll, unlike the record and count
  // methods, which act at once.
  void send(InventoryStatus st, std::vector<InventoryHash> hs, PeerSocketAddr p) {
    q->push_back(InventoryChange{st, std::move(hs), p});
  }
  // One poll drains the queued events. An error fails the test and is then reported as Pending; a
  // test that expects an error calls poll_inventory itself.
  InventoryPoll poll(Instant at) {
    auto r = reg.poll_inventory(at);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : InventoryPoll::Pending;
  }
  InventoryPoll poll() { return poll(t0); }
};

TEST(InventoryRegistry, PollResults) {
  Fixture f;
  EXPECT_EQ(f.poll(), InventoryPoll::Pending);
  f.send(InventoryStatus::Available, {}, peer(1));
  EXPECT_EQ(f.poll(), InventoryPoll::Changed);  // an empty change still counts as a change
  EXPECT_TRUE(f.reg.statuses().current.empty());
  EXPECT_EQ(f.poll(), InventoryPoll::Pending);
  f.q->push_back(InventoryChannelClosed{});
  auto r = f.reg.poll_inventory(f.t0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "channel closed");
}

// Within one interval Missing is final: it overwrites Available, and a later Available does not
// bring the peer back.
TEST(InventoryRegistry, StatusTransitionsWithinOneInterval) {
  using S = InventoryStatus;
  struct Case {
    S first, second, want;
  } cases[] = {{S::Available, S::Missing, S::Missing},
               {S::Missing, S::Available, S::Missing},
               {S::Available, S::Available, S::Available},
               {S::Missing, S::Missing, S::Missing}};
  for (const auto& c : cases) {
    Fixture f;
    f.send(c.first, {block(1)}, peer(1));
    // A second peer is added between the two changes for the first. If the overwrite moved an
    // entry to the end, peer 2 would come first and the order check would fail.
    f.send(S::Available, {block(1)}, peer(2));
    f.send(c.second, {block(1)}, peer(1));
    f.poll();
    const auto* peers = f.reg.statuses().current.find(block(1));
    ASSERT_NE(peers, nullptr);
    ASSERT_EQ(peers->size(), 2u);
    EXPECT_EQ(*peers->find(peer(1)), c.want);
    EXPECT_EQ(peers->begin()->first, peer(1));  // the overwritten entry keeps its place
  }
}

// Missing blocks a new advertisement only within its own interval. After a rotation the old status
// sits in the previous maps, and a fresh Available enters the current ones and wins.
TEST(InventoryRegistry, MissingInPreviousIntervalDoesNotBlockNewAdvertisement) {
  Fixture f;
  f.send(InventoryStatus::Missing, {block(1)}, peer(1));
  f.poll();
  f.reg.rotate();
  f.send(InventoryStatus::Available, {block(1)}, peer(1));
  f.poll();
  EXPECT_EQ(f.reg.advertising_peers(block(1)), std::vector{peer(1)});
  EXPECT_FALSE(f.reg.is_lacking(block(1), peer(1)));
}

TEST(InventoryRegistry, UnexpectedKindPanics) {
  for (auto kind : {InventoryHash::Kind::Error, InventoryHash::Kind::FilteredBlock}) {
    Fixture f;
    InventoryHash h = block(1);
    h.kind = kind;
    f.send(InventoryStatus::Available, {h}, peer(1));
    // A bad kind ends in a panic and not in an error result, and the message has to name the peer
    // that sent it.
    try {
      f.poll();
      ADD_FAILURE() << "no panic";
    } catch (const platform::Panic& p) {
      EXPECT_NE(std::string(p.what()).find("unexpected inventory type: "), std::string::npos);
      EXPECT_NE(std::string(p.what()).find(" from peer: "), std::string::npos);
    }
  }
}

// The limits work in two ways. An update of a status keeps the entry's place, so eviction follows
// first insertion; recording a failure, a missing item or a delivery again moves the peer to the
// newest end.
TEST(InventoryRegistry, PeerLimitEvictsOldestInsertedOrLeastRecentlyRecorded) {
  Fixture f;
  for (std::uint16_t i = 0; i < 70; ++i) f.send(InventoryStatus::Available, {block(1)}, peer(i));
  f.send(InventoryStatus::Available, {block(1)}, peer(0));  // an update keeps peer 0 oldest
  f.send(InventoryStatus::Available, {block(1)}, peer(70));
  f.poll();
  const auto* peers = f.reg.statuses().current.find(block(1));
  ASSERT_EQ(peers->size(), 70u);
  EXPECT_FALSE(peers->contains(peer(0)));
  EXPECT_TRUE(peers->contains(peer(70)));

  using Rec = void (InventoryRegistry::*)(const InventoryHash&, const PeerSocketAddr&);
  // Pairs each recording method with the query that reads its map back, so the same steps run
  // against three maps.
  struct Case {
    Rec rec;
    std::vector<PeerSocketAddr> (InventoryRegistry::*read)(const InventoryHash&) const;
  } cases[] = {{&InventoryRegistry::record_failure, &InventoryRegistry::failure_peers},
               {&InventoryRegistry::record_not_found, &InventoryRegistry::lacking_peers},
               {&InventoryRegistry::record_delivery, &InventoryRegistry::delivery_peers}};
  for (const auto& c : cases) {
    Fixture g;
    for (std::uint16_t i = 0; i < 70; ++i) (g.reg.*c.rec)(block(2), peer(i));
    (g.reg.*c.rec)(block(2), peer(0));  // recorded again: now the newest
    (g.reg.*c.rec)(block(2), peer(70));
    auto got = (g.reg.*c.read)(block(2));
    ASSERT_EQ(got.size(), 70u);
    // Recording peer 0 again leaves peer 1 as the oldest, and peer 70 pushes it out. What remains
    // is peers 2 to 69, then 0, then 70, which is 70 entries.
    EXPECT_EQ(got.front(), peer(2));
    EXPECT_EQ(got[got.size() - 2], peer(0));
    EXPECT_EQ(got.back(), peer(70));
  }
}

TEST(InventoryRegistry, HashLimitEvictsOldest) {
  Fixture f;
  // Fills four maps to their limit of 1000 hashes. The index is split over two bytes: i = 999
  // becomes 231 and 3.
  for (int i = 0; i < 1000; ++i) {
    f.send(InventoryStatus::Available, {block(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8))}, peer(1));
    f.reg.record_delivery(block(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)), peer(1));
    f.reg.record_failed_hash(block(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)));
    f.reg.count_route(block(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)), true);
  }
  f.send(InventoryStatus::Available, {block(0)}, peer(2));  // updates hash 0: still the oldest in statuses
  f.reg.record_delivery(block(0), peer(2));                  // in the other maps hash 0 becomes the newest
  f.reg.record_failed_hash(block(0));
  f.reg.count_route(block(0), true);
  // A hash that the loop did not produce, so it is number 1001 in each map and forces one
  // eviction.
  f.send(InventoryStatus::Available, {block(0xff, 0xff)}, peer(1));
  f.reg.record_delivery(block(0xff, 0xff), peer(1));
  f.reg.record_failed_hash(block(0xff, 0xff));
  f.reg.count_route(block(0xff, 0xff), true);
  // The advertisements are still queued up to this point, so the statuses can be read only after
  // this poll. The other maps were changed directly.
  f.poll();
  EXPECT_EQ(f.reg.statuses().current.size(), 1000u);
  // The whole hash is evicted, so the advertisement that peer 2 sent for it a moment ago goes with
  // it.
  EXPECT_TRUE(f.reg.advertising_peers(block(0)).empty());
  EXPECT_FALSE(f.reg.advertising_peers(block(1)).empty());
  EXPECT_FALSE(f.reg.delivery_peers(block(0)).empty());
  EXPECT_TRUE(f.reg.delivery_peers(block(1)).empty());
  // Both routes for hash 0 survive, the one from the loop and the one that renewed it.
  EXPECT_EQ(f.reg.route_count_totals(block(0)).first, 2u);
  EXPECT_EQ(f.reg.route_count_totals(block(1)), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_TRUE(f.reg.is_tracked(block(0)));
  // Hash 1 was evicted from deliveries and failed_hashes alike.
  EXPECT_FALSE(f.reg.is_tracked(block(1)));
}

// The first total counts calls with true and the second those with false. After the rotation the 3
// earlier calls and the new one add up to 4.
TEST(InventoryRegistry, RouteCountsSumBothIntervals) {
  Fixture f;
  f.reg.count_route(block(1), false);
  for (int i = 0; i < 3; ++i) f.reg.count_route(block(1), true);
  EXPECT_EQ(f.reg.route_count_totals(block(1)), (std::pair<std::uint64_t, std::uint64_t>{3, 1}));
  f.reg.rotate();
  f.reg.count_route(block(1), true);
  EXPECT_EQ(f.reg.route_count_totals(block(1)), (std::pair<std::uint64_t, std::uint64_t>{4, 1}));
}

TEST(InventoryRegistry, ClearFailures) {
  Fixture f;
  f.reg.record_failure(block(1), peer(1));
  f.reg.rotate();
  f.reg.record_failure(block(1), peer(1));
  f.reg.record_failure(block(2), peer(1));
  f.reg.record_failure(block(2), peer(2));
  f.reg.clear_failures(peer(3));  // no failure recorded: nothing changes
  // The peer failed for this hash in both intervals. The query joins the two halves without
  // removing duplicates, so it appears twice.
  EXPECT_EQ(f.reg.failure_peers(block(1)), (std::vector{peer(1), peer(1)}));
  // Clears the peer from both intervals and from both hashes, while the failure of peer 2 stays.
  f.reg.clear_failures(peer(1));
  EXPECT_TRUE(f.reg.failure_peers(block(1)).empty());
  EXPECT_EQ(f.reg.failure_peers(block(2)), std::vector{peer(2)});
}

// An interval lasts 53 s, and a poll performs the rotation once it is due. An item seen in one
// interval stays visible through the next and is gone after the second rotation.
TEST(InventoryRegistry, RotationTiming) {
  Fixture f;
  f.send(InventoryStatus::Available, {block(1)}, peer(1));
  f.poll();
  EXPECT_EQ(f.poll(f.t0 + 52s), InventoryPoll::Pending);
  // Two intervals overdue: a single rotation, so the item is still visible through the previous maps.
  EXPECT_EQ(f.poll(f.t0 + 110s), InventoryPoll::Changed);
  EXPECT_EQ(f.reg.advertising_peers(block(1)), std::vector{peer(1)});
  // The next rotation is counted from the poll that rotated and not from the missed schedule: 110
  // + 53 gives 163, where steps of 53 from the start would give 159.
  EXPECT_EQ(f.reg.next_rotation(), f.t0 + 110s + 53s);
  EXPECT_EQ(f.poll(f.t0 + 162s), InventoryPoll::Pending);
  EXPECT_EQ(f.poll(f.t0 + 163s), InventoryPoll::Changed);
  EXPECT_TRUE(f.reg.advertising_peers(block(1)).empty());
}

TEST(InventoryRegistry, LagIsCountedAndLogged) {
  Fixture f;
  // The counters outlive a single test, so the checks compare with the value read beforehand. A
  // counter that has not been touched yet may have no value and counts as 0.
  const auto before = platform::metrics::counter_value("pool.inventory.dropped").value_or(0);
  const auto before_n = platform::metrics::counter_value("pool.inventory.dropped.messages").value_or(0);
  f.q->push_back(InventoryLag{7});
  f.send(InventoryStatus::Available, {block(1)}, peer(1));
  EXPECT_EQ(f.poll(), InventoryPoll::Changed);
  // The first counter grows by one for each lag event, the second by the number of messages that
  // the event says were lost.
  EXPECT_EQ(platform::metrics::counter_value("pool.inventory.dropped").value_or(0), before + 1);
  EXPECT_EQ(platform::metrics::counter_value("pool.inventory.dropped.messages").value_or(0), before_n + 7);
  f.q->push_back(InventoryLag{2});
  EXPECT_EQ(f.poll(), InventoryPoll::Pending);  // a lag alone changes nothing
}

// The channel holds two messages and five are sent before the first read, so blocks 0 to 2 are
// lost. The receiver learns of the loss first, as a count of 3, and then continues with block 3.
TEST(InventoryRegistry, ReceiverSourceReportsLag) {
  InventorySender tx(2);
  auto src = inventory_source(tx.subscribe());
  for (std::uint8_t i = 0; i < 5; ++i) tx.send(InventoryChange{InventoryStatus::Available, {block(i)}, peer(1)});
  auto first = src->try_next();
  ASSERT_TRUE(first && std::holds_alternative<InventoryLag>(*first));
  EXPECT_EQ(std::get<InventoryLag>(*first).count, 3u);
  auto second = src->try_next();
  ASSERT_TRUE(second && std::holds_alternative<InventoryChange>(*second));
  EXPECT_EQ(std::get<InventoryChange>(*second).hashes[0], block(3));
}

// Queries ---------------------------------------------------------------------------------------------------

TEST(InventoryQueries, UnseenHash) {
  Fixture f;
  EXPECT_TRUE(f.reg.advertising_peers(block(9)).empty());
  EXPECT_TRUE(f.reg.lacking_peers(block(9)).empty());
  EXPECT_TRUE(f.reg.failure_peers(block(9)).empty());
  EXPECT_TRUE(f.reg.delivery_peers(block(9)).empty());
  EXPECT_FALSE(f.reg.is_tracked(block(9)));
  EXPECT_EQ(f.reg.route_count_totals(block(9)), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(InventoryQueries, CurrentIntervalOverridesPrevious) {
  using S = InventoryStatus;
  // The latest interval that has a status for the peer decides, and the older status is hidden and
  // not added.
  struct Case {
    S previous, current;
    bool advertising, lacking;
  } cases[] = {{S::Missing, S::Available, true, false},
               {S::Available, S::Missing, false, true},
               {S::Available, S::Available, true, false}};
  for (const auto& c : cases) {
    Fixture f;
    f.send(c.previous, {block(1)}, peer(1));
    f.poll();
    f.reg.rotate();
    f.send(c.current, {block(1)}, peer(1));
    f.poll();
    EXPECT_EQ(f.reg.is_advertising(block(1), peer(1)), c.advertising);
    EXPECT_EQ(f.reg.is_lacking(block(1), peer(1)), c.lacking);
    EXPECT_LE(f.reg.advertising_peers(block(1)).size(), 1u);  // never yielded twice
  }
}

// A recorded not_found outranks an advertisement even in the same interval, and it takes effect
// without a poll. The peer still counts as listed for the hash.
TEST(InventoryQueries, NotFoundOverridesAdvertisement) {
  Fixture f;
  f.send(InventoryStatus::Available, {block(1)}, peer(1));
  f.poll();
  f.reg.record_not_found(block(1), peer(1));
  EXPECT_FALSE(f.reg.is_advertising(block(1), peer(1)));
  EXPECT_TRUE(f.reg.is_lacking(block(1), peer(1)));
  EXPECT_TRUE(f.reg.inventory_peer_listed(block(1), peer(1)));

  // Listed in both halves of not_found: yielded twice, once in a collected set.
  f.reg.rotate();
  f.reg.record_not_found(block(1), peer(1));
  auto lacking = f.reg.lacking_peers(block(1));
  EXPECT_EQ(lacking, (std::vector{peer(1), peer(1)}));
  std::set<std::string> uniq;
  for (auto& p : lacking) uniq.insert(p.to_string());
  EXPECT_EQ(uniq.size(), 1u);
}

// Whatever was noted in the first interval can still be read after one rotation and is gone after
// two. A hash counts as tracked through a failure or a delivery.
TEST(InventoryQueries, TrackedAndRotation) {
  Fixture f;
  f.reg.record_failed_hash(block(1));
  f.reg.record_delivery(block(2), peer(1));
  f.reg.count_route(block(2), false);
  f.send(InventoryStatus::Available, {block(3)}, peer(1));
  f.poll();
  f.reg.rotate();
  EXPECT_TRUE(f.reg.is_tracked(block(1)));
  EXPECT_TRUE(f.reg.is_tracked(block(2)));
  EXPECT_EQ(f.reg.delivery_peers(block(2)), std::vector{peer(1)});
  EXPECT_EQ(f.reg.route_count_totals(block(2)).second, 1u);
  EXPECT_EQ(f.reg.advertising_peers(block(3)), std::vector{peer(1)});
  f.reg.rotate();
  EXPECT_FALSE(f.reg.is_tracked(block(1)));
  EXPECT_FALSE(f.reg.is_tracked(block(2)));
  EXPECT_TRUE(f.reg.delivery_peers(block(2)).empty());
  EXPECT_EQ(f.reg.route_count_totals(block(2)), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_TRUE(f.reg.advertising_peers(block(3)).empty());
}

TEST(InventoryQueries, WtxComparesDigest) {
  Fixture f;
  InventoryHash a;
  a.kind = InventoryHash::Kind::Wtx;
  a.hash[0] = 1;
  // The copy differs from a only in its digest, so a match on the hash alone would wrongly report
  // b as advertised.
  InventoryHash b = a;
  b.auth_digest[0] = 2;
  f.send(InventoryStatus::Available, {a}, peer(1));
  f.poll();
  EXPECT_TRUE(f.reg.is_advertising(a, peer(1)));
  EXPECT_FALSE(f.reg.is_advertising(b, peer(1)));
}

}  // namespace
}  // namespace norla_network::peer_set
