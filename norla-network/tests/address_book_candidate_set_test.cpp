// The candidate set: gossiped time adjustment, crawl and reconnect pacing, crawls feeding the address book,
// and the crawl entry's demand signal.
#include <gtest/gtest.h>

#include "address_book_fixture.hpp"
#include "norla_network/peer_set/candidate_set.hpp"

namespace norla_network {
namespace {

using namespace addrbook_test;

MetaAddr gossip_record(PeerSocketAddr a, std::uint32_t seen) {
  return gossiped_record(a, network_services(), DateTime32(seen));
}

// The shift is the newest time minus now, taken from every record. With {now + 10, now - 20, now +
// 5} it is 10, which gives {now, now - 30, now - 5}. An oldest time of 100 with a shift of 100
// lands on 0, but 99 would go below zero, so the whole list is emptied.
TEST(AddressBookCandidateSet, AdjustGossipedLastSeen) {
  const std::uint32_t now = 1'000'000;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> in, out;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"newest equals now", {now, now - 50}, {now, now - 50}},
      {"oldest equals the offset", {now + 100, 100}, {now, 0}},
      {"spacing kept", {now + 10, now - 20, now + 5}, {now, now - 30, now - 5}},
      {"oldest below the offset", {now + 100, 99}, {}},
  };
  for (const Case& c : cases) {
    std::vector<MetaAddr> list;
    for (std::size_t i = 0; i < c.in.size(); ++i)
      list.push_back(gossip_record(v4(10, 0, 0, static_cast<std::uint8_t>(i)), c.in[i]));
    adjust_gossiped_last_seen(list, DateTime32(now));
    std::vector<std::uint32_t> got;
    for (const auto& m : list) got.push_back(m.untrusted_last_seen->timestamp());
    EXPECT_EQ(got, c.out) << c.name;
  }
  std::vector<MetaAddr> bad = {gossip_record(v4(10, 0, 0, 1), now)};
  // A last-seen time is a precondition of the adjustment: a record without one panics instead of
  // being skipped.
  bad[0].untrusted_last_seen.reset();
  EXPECT_THROW(adjust_gossiped_last_seen(bad, DateTime32(now)), platform::Panic);
}

TEST(AddressBookCandidateSet, CrawlPacing) {
  auto clock = fake_clock();
  int runs = 0;
  bool fail = false;
  // Held in an optional so that the crawl callback can refer to the limiter before it is built;
  // the callback first runs inside call(), after emplace.
  std::optional<CrawlRateLimit> limit;
  // Starts empty, so the later comparison with false also proves that the nested call took place.
  std::optional<bool> nested;
  limit.emplace(
      [&](std::optional<std::size_t>) -> platform::Result<bool, CrawlError> {
        ++runs;
        // A crawl asked for while this one runs is turned away without reaching here.
        auto again = limit->call(std::nullopt);
        nested = again.ok() && again.value();
        // Makes the crawl last 2 s, so that pacing from its start and pacing from its end give
        // different results.
        clock->advance(std::chrono::seconds(2));
        if (fail) return platform::err(CrawlError{"network service closed"});
        return true;
      },
      MIN_PEER_GET_ADDR_INTERVAL, clock);
  auto result = limit->call(std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());  // the first crawl runs at once
  EXPECT_EQ(nested, false);
  EXPECT_EQ(runs, 1);

  // Now 32 s after the crawl began but 30 s after it ended, so the refusal shows that the interval
  // runs from the end. A refusal is an ok result holding false, not an error.
  clock->advance(std::chrono::seconds(30));
  EXPECT_FALSE(limit->call(std::nullopt).value());
  EXPECT_EQ(runs, 1);
  clock->advance(std::chrono::seconds(1));  // 31 s after the end
  fail = true;
  // A crawl that runs and fails hands its error to the caller, unlike one that is turned away.
  EXPECT_FALSE(limit->call(std::nullopt).ok());
  EXPECT_EQ(runs, 2);
  // The failed crawl still blocks the next 31 s.
  clock->advance(std::chrono::seconds(30));
  EXPECT_FALSE(limit->call(std::nullopt).value());
  clock->advance(std::chrono::seconds(1));
  fail = false;
  EXPECT_TRUE(limit->call(std::nullopt).value());
  EXPECT_EQ(runs, 3);
}

// An address book updater on a fake clock, with a sleep that records the requested wake-up times.
// clock is declared before u because members are initialised in that order and u needs it. sleep
// captures this, so a copied fixture would still write to the slots of the first one.
struct Fixture {
  std::shared_ptr<platform::ManualClock> clock = fake_clock();
  UpdaterBundle u{spawn_address_book_updater(Config{}, v4(203, 0, 113, 9), clock)};
  std::vector<Instant> slots;
  // Returns at once and leaves the clock alone, so a test must advance time itself.
  SleepUntil sleep = [this](Instant t) { slots.push_back(t); };
  std::uint32_t now32() const { return DateTime32::from_datetime(clock->wall_now())->timestamp(); }
};

TEST(AddressBookCandidateSet, ReconnectPacing) {
  Fixture f;
  ReconnectRateLimit limit(f.u.service, MIN_PEER_RECONNECTION_DELAY, f.clock, f.sleep);
  // Answers without a peer, other answers: never delayed.
  ASSERT_TRUE(limit.call(request::NextReconnectPeer{}).ok());
  ASSERT_TRUE(limit.call(request::ReadyPeerCount{}).ok());
  EXPECT_TRUE(f.slots.empty());

  // Three peers for the loop and a fourth for the call after the pause, since a peer just handed
  // out is pending and not ready again so soon.
  for (std::uint8_t i = 1; i <= 4; ++i) (void)f.u.service.call(request::Change{change::NewInitial{v4(192, 0, 2, i)}});
  const Instant t0 = f.clock->now();
  for (int i = 0; i < 3; ++i) {
    auto a = limit.call(request::NextReconnectPeer{});
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(std::get<response::NextReconnectPeer>(a.value()).peer);
  }
  using std::chrono::milliseconds;
  // The clock stands still during the loop, so the 100 ms steps come from the limiter placing each
  // slot after the previous one.
  EXPECT_EQ(f.slots, (std::vector<Instant>{t0, t0 + milliseconds(100), t0 + milliseconds(200)}));
  // Five seconds after the last slot: released at once.
  f.clock->advance(std::chrono::seconds(5));
  // The next slot in line would be t0 + 100 ms after the last, which is already past, so the
  // wake-up time is the current time.
  ASSERT_TRUE(limit.call(request::NextReconnectPeer{}).ok());
  EXPECT_EQ(f.slots.back(), f.clock->now());
}

TEST(AddressBookCandidateSet, CrawlsFeedTheAddressBook) {
  struct Case {
    const char* name;
    std::optional<std::size_t> peer_limit;
    std::size_t gossiped;  // addresses the peer answers with
    bool peer_fails, service_fails, slow;
    bool ok, result;
    std::size_t stored;
    int asked;
  };
  // A limit of 0 ends the crawl before any peer is asked, and the limit of 3 with 20 stored
  // addresses shows that it does not cap what is stored. A failed or late peer gives an ok result
  // holding false; a failed service gives an error.
  const std::vector<Case> cases = {
      {"start-up crawl without initial peers", 0, 5, false, false, false, true, false, 0, 0},
      {"empty answer", std::nullopt, 0, false, false, false, true, true, 0, 1},
      {"250 addresses in batches", std::nullopt, 250, false, false, false, true, true, 250, 1},
      {"start-up crawl with peers", 3, 20, false, false, false, true, true, 20, 1},
      {"the peer's request fails", std::nullopt, 5, true, false, false, true, false, 0, 1},
      {"network service fails", std::nullopt, 5, false, true, false, false, false, 0, 1},
      {"no answer within 8 s", std::nullopt, 5, false, false, true, true, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    int asked = 0;
    const std::uint32_t now = f.now32();
    PeersRequester peers = [&](Instant) -> platform::Result<std::optional<std::vector<MetaAddr>>, CrawlError> {
      ++asked;
      if (c.service_fails) return platform::err(CrawlError{"peer set closed"});
      // The addresses are still returned after the time is up, so a stored count of 0 shows that
      // the crawl drops a late answer.
      if (c.slow) f.clock->advance(PEER_GOSSIP_TIMEOUT);
      if (c.peer_fails) return std::optional<std::vector<MetaAddr>>();
      std::vector<MetaAddr> list;
      // Addresses are distinct and the newest time is now, so neither duplicates nor the time
      // adjustment change the expected count.
      for (std::size_t i = 0; i < c.gossiped; ++i)
        list.push_back(gossip_record(v4(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)),
                                     now - static_cast<std::uint32_t>(i)));
      return std::optional<std::vector<MetaAddr>>(std::move(list));
    };
    CandidateSet set(f.u.service, peers, f.clock, f.sleep);
    auto r = set.crawl_peers(c.peer_limit);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.value(), c.result);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(f.u.address_book.with([](AddressBook& b) { return b.len(); }), c.stored);
    // Peers that were just gossiped have no attempt on record, so every stored one is ready.
    EXPECT_EQ(set.ready_peer_count(), c.stored);
  }
}

TEST(AddressBookCandidateSet, NextPeerCountsAndTheDemandSignal) {
  Fixture f;
  const std::uint32_t now = f.now32();
  PeersRequester peers = [&](Instant) -> platform::Result<std::optional<std::vector<MetaAddr>>, CrawlError> {
    return std::optional<std::vector<MetaAddr>>(std::vector<MetaAddr>{gossip_record(v4(192, 0, 2, 1), now)});
  };
  CandidateSet set(f.u.service, peers, f.clock, f.sleep);
  EXPECT_FALSE(set.next_reconnect_peer());
  EXPECT_TRUE(f.slots.empty());  // no peer, no delay

  auto [tx, rx] = bounded_channel<PeerDemand>(1);
  ASSERT_TRUE(crawl(set, tx).ok());
  EXPECT_TRUE(rx.try_recv());  // the crawl found a peer: one more dial
  // Taking a peer also records the attempt, so the returned record is already pending.
  const auto peer = set.next_reconnect_peer();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->last_connection_state, PeerAddrState::AttemptPending);
  EXPECT_EQ(f.slots.size(), 1u);

  // A crawl turned away by the pacing sends no demand; a full channel is fine; a closed one is an error.
  ASSERT_TRUE(crawl(set, tx).ok());
  EXPECT_FALSE(rx.try_recv());
  // Lets the next crawl run; the channel is then filled to its capacity of 1, so the crawl's own
  // demand has no room.
  f.clock->advance(MIN_PEER_GET_ADDR_INTERVAL);
  ASSERT_TRUE(tx.try_send(PeerDemand{}));
  ASSERT_TRUE(crawl(set, tx).ok());
  // Without this step the pacing would turn the crawl away and the closed channel would go
  // unnoticed. The channel is also still full here, yet the closed state is what gets reported.
  f.clock->advance(MIN_PEER_GET_ADDR_INTERVAL);
  rx.close();
  auto closed = crawl(set, tx);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message, "send failed because receiver is gone");

  // A shut-down address book service: no peer and a count of 0, not an error.
  f.u.service.shutdown();
  EXPECT_FALSE(set.next_reconnect_peer());
  EXPECT_EQ(set.ready_peer_count(), 0u);
}

}  // namespace
}  // namespace norla_network
