// The address book: reconnection order, the size limit and eviction, bans by address group, self-connection
// memory, the per-IP record, metrics, and the query lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "address_book_fixture.hpp"
#include "norla_network/address_book.hpp"
#if __has_include("platform/metrics.hpp")
#include "platform/metrics.hpp"
// Defined where the metrics header is found, so the gauge checks below drop out of a build without
// it while the checks on the metrics channel still run.
#define ADDRBOOK_TEST_GAUGES 1
#endif

namespace norla_network {
namespace {

using namespace addrbook_test;
using norla_chain::parameters::Network;

// The book and the test share one manual clock, so time moves only when a test advances it. The
// clock has to be declared before the book: members are initialised in declaration order, and the
// book's constructor is given the clock. A per_ip of 1 turns on the record of the most recent peer
// by IP, which a value of 3 leaves off.
struct Book {
  std::shared_ptr<platform::ManualClock> clock = fake_clock();
  AddressBook book;
  explicit Book(std::size_t per_ip = 2, Network net = Network::mainnet(),
                PeerSocketAddr listener = v4(203, 0, 113, 9))
      : book(listener, std::move(net), per_ip, clock) {}
  std::uint32_t wall32() const { return DateTime32::from_datetime(clock->wall_now())->timestamp(); }
};

// Builds a record without going through AddressBook::update, so no change rule or refusal touches
// it. Times and services stay unset unless a case fills them in, which lets a comparison fall
// through to the later keys of the order.
MetaAddr rec(PeerSocketAddr a, PeerAddrState st) {
  MetaAddr m;
  m.addr = a;
  m.last_connection_state = st;
  return m;
}

TEST(AddressBook, ReconnectionOrderTable) {
  const Instant t = Instant(std::chrono::hours(5));
  // In each case first must sort ahead of second, whichever of them has the lower address.
  struct Case {
    const char* name;
    MetaAddr first, second;
  };
  // Takes the record by value, so an edit stays inside the one case that asked for it.
  auto with = [](MetaAddr m, auto f) {
    f(m);
    return m;
  };
  // A has the lower address. Where a case puts B first, the address alone would give the opposite
  // answer, so a pass shows that the key named in the case was compared before the address.
  const auto A = v4(192, 0, 2, 1), B = v4(192, 0, 2, 2);
  // The two times pull in opposite directions. Among failed peers the older attempt goes first and
  // a missing attempt beats any attempt, while among gossiped peers the newer sighting goes first
  // and a missing sighting loses to any sighting.
  const std::vector<Case> cases = {
      {"responded before gossiped whatever the times",
       with(rec(B, PeerAddrState::Responded), [&](MetaAddr& m) { m.last_attempt = t + std::chrono::hours(1); }),
       with(rec(A, PeerAddrState::NeverAttemptedGossiped), [](MetaAddr& m) { m.untrusted_last_seen = DateTime32(9); })},
      {"gossiped before failed", rec(B, PeerAddrState::NeverAttemptedGossiped), rec(A, PeerAddrState::Failed)},
      {"failed before pending", rec(B, PeerAddrState::Failed), rec(A, PeerAddrState::AttemptPending)},
      {"failed: earlier attempt first",
       with(rec(B, PeerAddrState::Failed), [&](MetaAddr& m) { m.last_attempt = t; }),
       with(rec(A, PeerAddrState::Failed), [&](MetaAddr& m) { m.last_attempt = t + std::chrono::seconds(1); })},
      {"no attempt before an attempt", rec(B, PeerAddrState::Failed),
       with(rec(A, PeerAddrState::Failed), [&](MetaAddr& m) { m.last_attempt = t; })},
      {"gossiped: more recently seen first",
       with(rec(A, PeerAddrState::NeverAttemptedGossiped), [](MetaAddr& m) { m.untrusted_last_seen = DateTime32(20); }),
       with(rec(B, PeerAddrState::NeverAttemptedGossiped), [](MetaAddr& m) { m.untrusted_last_seen = DateTime32(10); })},
      {"seen before unseen",
       with(rec(B, PeerAddrState::NeverAttemptedGossiped), [](MetaAddr& m) { m.untrusted_last_seen = DateTime32(1); }),
       rec(A, PeerAddrState::NeverAttemptedGossiped)},
      {"port 8232 before 8233 (validity class)", rec(v4(192, 0, 2, 9, 8232), PeerAddrState::Responded),
       rec(v4(192, 0, 2, 1, 8233), PeerAddrState::Responded)},
      {"port 8233 before port 0", rec(v4(192, 0, 2, 9, 8233), PeerAddrState::Responded),
       rec(v4(192, 0, 2, 1, 0), PeerAddrState::Responded)},
      {"failing addresses by reason text",
       rec(v4(192, 0, 2, 1, 18344), PeerAddrState::Responded),   // "...port is for Regtest, ..."
       rec(v4(192, 0, 2, 1, 16125), PeerAddrState::Responded)},  // "...port is for a non-Dravo coin": 'R' < 'a'
      {"same class: port 8233 before 8234", rec(v4(192, 0, 2, 1, 8233), PeerAddrState::Responded),
       rec(v4(192, 0, 2, 1, 8234), PeerAddrState::Responded)},
      {"IPv4 before IPv6", rec(v4(255, 255, 255, 255), PeerAddrState::Responded),
       rec(v6(0, 0, 1), PeerAddrState::Responded)},
      {"octets big-endian", rec(v4(9, 9, 9, 9), PeerAddrState::Responded),
       rec(v4(10, 0, 0, 1), PeerAddrState::Responded)},
      {"services absent first", rec(B, PeerAddrState::Responded),
       with(rec(A, PeerAddrState::Responded), [](MetaAddr& m) { m.services = network_services(); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(reconnection_order(c.first, c.second));
    // The reverse comparison must be false as well. A comparator that answered true both ways
    // would break the strict ordering that sorted containers and algorithms depend on.
    EXPECT_FALSE(reconnection_order(c.second, c.first));
  }
}

// The address key of the order ranks addresses exactly as the check without a network does: passing with
// the legacy flag false, passing, then failing by reason text.
TEST(AddressBook, AddressValidityRanking) {
  const std::vector<PeerSocketAddr> addrs = {v4(0, 0, 0, 0), PeerSocketAddr::v6({}, 8233), v4(1, 1, 1, 1, 0),
                                             v4(1, 1, 1, 1, 18344), v4(1, 1, 1, 1, 16125), v4(1, 1, 1, 1, 8033),
                                             v4(1, 1, 1, 1, 8232), v4(1, 1, 1, 1, 18232), v4(1, 1, 1, 1, 8233),
                                             v4(1, 1, 1, 1, 18233), v4(1, 1, 1, 1, 1)};
  // The pair compares by class first: 0 for passing with the flag false, 1 for passing with it
  // true, 2 for failing. The text matters only within class 2, because addresses that pass have an
  // empty string there.
  auto rank = [](const PeerSocketAddr& a) {
    const AddrValidity v = check_addr_without_network(a);
    return std::make_pair(v.reason ? 2 : (v.flag ? 1 : 0), std::string(v.reason.value_or("")));
  };
  for (const auto& x : addrs)
    for (const auto& y : addrs) {
      // An address compared with itself has no order to check.
      if (IpAddr::of(x) == IpAddr::of(y) && x.port == y.port) continue;
      const MetaAddr a = rec(x, PeerAddrState::Responded), b = rec(y, PeerAddrState::Responded);
      // With equal ranks later keys decide, such as the port number that puts 8233 before 8234,
      // and rank knows nothing of those.
      if (rank(x) == rank(y)) continue;
      // The two loops visit (x, y) and also (y, x), so each pair that gets here is checked in both
      // directions.
      EXPECT_EQ(reconnection_order(a, b), rank(x) < rank(y)) << x.to_string() << " " << y.to_string();
    }
}

TEST(AddressBook, StoresInOrderAndEvictsTheLastAtTheLimit) {
  Book b;
  const std::uint32_t w = b.wall32();
  // The index is spread over two octets to keep the addresses distinct: i = 300 gives 10.1.44.1.
  // The times run from w - 1000 to w - 501 and repeat every 500 entries, so many records tie on
  // time and are separated by address.
  for (std::uint32_t i = 0; i < ADDRESS_BOOK_LIMIT; ++i)
    ASSERT_TRUE(b.book.update(gossiped(v4(10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1),
                                       w - 1000 + i % 500)));
  EXPECT_EQ(b.book.len(), ADDRESS_BOOK_LIMIT);
  // Sorted by the reconnection order throughout.
  EXPECT_TRUE(std::is_sorted(b.book.begin(), b.book.end(), ReconnectionLess{}));
  // Seen earlier than everything: sorts last, evicted at once, but still returned.
  const auto late = v4(11, 0, 0, 1);
  const auto stored = b.book.update(gossiped(late, w - 5000));
  // The returned record describes what the change produced, not what the book still holds. A
  // caller must not take it as proof that the address is present.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->addr, late);
  EXPECT_FALSE(b.book.get(late));
  EXPECT_EQ(b.book.len(), ADDRESS_BOOK_LIMIT);
  // A responded peer sorts first and pushes out the last gossiped one.
  const auto last = std::prev(b.book.end())->addr;
  // The last address has to be read before this update, since inserting into a full book evicts
  // it.
  ASSERT_TRUE(b.book.update(connected(late)));
  EXPECT_EQ(b.book.begin()->addr, late);
  EXPECT_FALSE(b.book.get(last));
  EXPECT_EQ(b.book.len(), ADDRESS_BOOK_LIMIT);
}

TEST(AddressBook, RefusesUnusableAddresses) {
  Book b;
  const std::uint32_t w = b.wall32();
  // Four separate grounds for refusal follow: services that consist of NODE_PRUNED alone, port 0,
  // the unspecified IP, and port 18232 in a book for mainnet. Each returns nothing and leaves the
  // book empty.
  EXPECT_FALSE(b.book.update(gossiped(v4(192, 0, 2, 1), w, PeerServices::from_bits_truncate(PeerServices::NODE_PRUNED))));
  EXPECT_FALSE(b.book.update(gossiped(v4(192, 0, 2, 1, 0), w)));
  EXPECT_FALSE(b.book.update(change::NewInitial{v4(0, 0, 0, 0)}));
  EXPECT_FALSE(b.book.update(change::NewInitial{v4(192, 0, 2, 1, 18232)}));
  EXPECT_EQ(b.book.len(), 0u);
  // get canonicalises its argument.
  ASSERT_TRUE(b.book.update(change::NewInitial{v4(192, 0, 2, 1)}));
  EXPECT_TRUE(b.book.get(mapped(192, 0, 2, 1)));
}

TEST(AddressBook, BansCoverTheAddressGroupForADay) {
  // The removed peers share the offender's ban group and the kept ones lie just outside it. The
  // later_refused address is in the group but is never stored before the ban.
  struct Case {
    const char* name;
    PeerSocketAddr offender;
    std::vector<PeerSocketAddr> removed, kept;
    PeerSocketAddr later_refused;
  };
  const std::vector<Case> cases = {
      {"IPv4, every port", v4(1, 2, 3, 4), {v4(1, 2, 3, 4, 9999)}, {v4(1, 2, 3, 5)}, v4(1, 2, 3, 4, 7777)},
      {"IPv6 /64", v6(0, 0, 1), {v6(0, 0, 2)}, {v6(0, 1, 1)}, v6(0, 0, 99, 1234)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book b;
    for (const auto& a : c.removed) ASSERT_TRUE(b.book.update(connected(a)));
    for (const auto& a : c.kept) ASSERT_TRUE(b.book.update(connected(a)));
    ASSERT_TRUE(b.book.update(connected(c.offender)));
    // Taken while there are no bans, to be looked at again after the ban. A reader may hold on to
    // such a snapshot while the book moves on to a new list.
    const auto snapshot = b.book.banned_ips();
    // A score equal to the maximum is already enough for a ban, and a change that ends in a ban
    // returns no record.
    EXPECT_FALSE(b.book.update(misbehaved(c.offender, MAX_PEER_MISBEHAVIOR_SCORE)));
    EXPECT_FALSE(b.book.get(c.offender));
    for (const auto& a : c.removed) EXPECT_FALSE(b.book.get(a));
    for (const auto& a : c.kept) {
      EXPECT_TRUE(b.book.get(a));
      EXPECT_FALSE(ip_is_banned(*b.book.banned_ips(), IpAddr::of(a), b.clock->now()));
    }
    // Snapshots taken before the ban do not change.
    EXPECT_TRUE(snapshot->empty());
    EXPECT_TRUE(ip_is_banned(*b.book.banned_ips(), IpAddr::of(c.offender), b.clock->now()));
    // This address was not in the book, so it is the ban list that stops it and not the removal of
    // stored peers.
    EXPECT_FALSE(b.book.update(change::NewInitial{c.later_refused}));
    // One second before the end the ban still holds. The refused updates do not renew it either,
    // or it would still be in force at the full day checked below.
    b.clock->advance(BAN_DURATION - std::chrono::seconds(1));
    EXPECT_FALSE(b.book.update(change::NewInitial{c.later_refused}));
    b.clock->advance(std::chrono::seconds(1));  // exactly a day: no longer in force
    // The check needs the current time because a list can still contain entries that have run out;
    // they are deleted when another IP is banned, not when their time comes.
    EXPECT_FALSE(ip_is_banned(*b.book.banned_ips(), IpAddr::of(c.offender), b.clock->now()));
    EXPECT_TRUE(b.book.update(change::NewInitial{c.later_refused}));
  }
}

// Three reports of 40 come to 120, which would pass the limit if scores were added up, as a single
// report of 100 already bans in other tests here. Each report is judged alone.
TEST(AddressBook, MisbehaviourScoresAreNotAccumulated) {
  Book b;
  const auto a = v4(1, 2, 3, 4);
  ASSERT_TRUE(b.book.update(connected(a)));
  // Moving on from the time of the connection lets the check on last_failure tell the moment of
  // the report from the moment the peer responded.
  b.clock->advance(std::chrono::seconds(10));
  // Below the threshold: stored as the change rules make it, no ban.
  const auto stored = b.book.update(misbehaved(a, 40));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->last_failure, b.clock->now());
  b.clock->advance(std::chrono::seconds(10));
  EXPECT_TRUE(b.book.update(misbehaved(a, 40)));
  b.clock->advance(std::chrono::seconds(10));
  EXPECT_TRUE(b.book.update(misbehaved(a, 40)));
  EXPECT_TRUE(b.book.banned_ips()->empty());
  // Above it: a ban.
  EXPECT_FALSE(b.book.update(misbehaved(a, 250)));
  EXPECT_EQ(b.book.banned_ips()->size(), 1u);
  // ::ffff:1.2.3.4 is the same address.
  EXPECT_TRUE(ip_is_banned(*b.book.banned_ips(), IpAddr::of(mapped(1, 2, 3, 4)), b.clock->now()));
}

TEST(AddressBook, BanListIsCappedOldestFirst) {
  Book b;
  // The loop includes the limit itself, so one ban more than the list can hold is made.
  for (std::uint32_t i = 0; i <= BANNED_IP_LIMIT; ++i) {
    b.clock->advance(std::chrono::milliseconds(1));
    (void)b.book.update(misbehaved(v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i)),
                                   MAX_PEER_MISBEHAVIOR_SCORE));
  }
  const auto bans = b.book.banned_ips();
  EXPECT_EQ(bans->size(), BANNED_IP_LIMIT);
  // One ban too many costs exactly one entry: the ban for i = 0 is gone and the one for i = 1 is
  // still there.
  EXPECT_FALSE(ip_is_banned(*bans, IpAddr::of(v4(10, 0, 0, 0)), b.clock->now()));
  EXPECT_TRUE(ip_is_banned(*bans, IpAddr::of(v4(10, 0, 0, 1)), b.clock->now()));

  // Expired bans are deleted when the next IP is banned.
  b.clock->advance(BAN_DURATION);
  (void)b.book.update(misbehaved(v4(172, 16, 0, 1), MAX_PEER_MISBEHAVIOR_SCORE));
  EXPECT_EQ(b.book.banned_ips()->size(), 1u);
}

TEST(AddressBook, SelfConnectionsAreRememberedForThreeHours) {
  Book b;
  const auto a = v4(192, 0, 2, 1);
  ASSERT_TRUE(b.book.update(connected(a)));
  // The report deletes the stored record and also remembers the address, so later changes for it
  // are refused although the book no longer lists it.
  EXPECT_FALSE(b.book.update(change::UpdateSelfConnection{a}));
  EXPECT_FALSE(b.book.get(a));
  b.clock->advance(SELF_CONNECTION_MEMORY - std::chrono::seconds(1));
  EXPECT_FALSE(b.book.update(change::UpdateResponded{a, {}}));
  // Even a misbehaviour below the threshold is not stored for it.
  EXPECT_FALSE(b.book.update(misbehaved(a, 50)));
  // This completes the three hours counted from the report itself; the two refused changes in
  // between did not restart the period.
  b.clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(b.book.update(change::UpdateResponded{a, {}}));

  // The memory holds at most the book's limit; the oldest report goes first.
  Book c;
  for (std::uint32_t i = 0; i <= ADDRESS_BOOK_LIMIT; ++i) {
    c.clock->advance(std::chrono::milliseconds(1));
    (void)c.book.update(change::UpdateSelfConnection{v4(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i))});
  }
  EXPECT_EQ(c.book.self_connection_count(), ADDRESS_BOOK_LIMIT);
  EXPECT_TRUE(c.book.update(change::NewInitial{v4(10, 0, 0, 0)}));   // forgotten
  EXPECT_FALSE(c.book.update(change::NewInitial{v4(10, 0, 0, 1)}));  // still remembered
}

TEST(AddressBook, MostRecentRecordPerIp) {
  Book b(1);
  ASSERT_TRUE(b.book.tracks_most_recent_by_ip());
  const auto a = v4(192, 0, 2, 1), a2 = v4(192, 0, 2, 1, 9999);
  EXPECT_TRUE(b.book.update(change::NewInitial{a}));
  EXPECT_FALSE(b.book.most_recent_by_ip(IpAddr::of(a)));  // only Responded records enter
  ASSERT_TRUE(b.book.update(connected(a)));
  EXPECT_EQ(b.book.most_recent_by_ip(IpAddr::of(a))->addr, a);
  // The later response is what gives the slot for this IP to the second port.
  b.clock->advance(std::chrono::seconds(30));
  ASSERT_TRUE(b.book.update(connected(a2)));
  EXPECT_EQ(b.book.most_recent_by_ip(IpAddr::of(a))->addr, a2);
  // A self-connection report for the held address drops the entry; for another address it does not.
  EXPECT_FALSE(b.book.update(change::UpdateSelfConnection{a}));
  // The slot holds a2 by now, so the report on the first port has nothing to drop here.
  EXPECT_TRUE(b.book.most_recent_by_ip(IpAddr::of(a)));
  EXPECT_FALSE(b.book.update(change::UpdateSelfConnection{a2}));
  EXPECT_FALSE(b.book.most_recent_by_ip(IpAddr::of(a)));
  // Banning removes it too.
  const auto c = v4(198, 51, 100, 1);
  ASSERT_TRUE(b.book.update(connected(c)));
  EXPECT_TRUE(b.book.most_recent_by_ip(IpAddr::of(c)));
  EXPECT_FALSE(b.book.update(misbehaved(c, 100)));
  EXPECT_FALSE(b.book.most_recent_by_ip(IpAddr::of(c)));

  // With more than one connection allowed per IP the book keeps no such record.
  Book other(3);
  EXPECT_FALSE(other.book.tracks_most_recent_by_ip());
}

// The wait runs from the latest response of any port on the IP. Counting from the first
// connection, held responds at 0 s and again at 500 s; the candidate is still held back at 619 s
// and offered at 620 s, which is 120 s after the second response.
TEST(AddressBook, SameIpReconnectDelay) {
  Book b(1);
  const auto held = v4(192, 0, 2, 1, 9999), candidate = v4(192, 0, 2, 1, 8233);
  ASSERT_TRUE(b.book.update(connected(held, /*inbound=*/true)));
  // Lets the first response grow far older than the 120 s wait, so the candidate can be held back
  // below only by the second response.
  b.clock->advance(std::chrono::seconds(500));
  ASSERT_TRUE(b.book.update(change::NewInitial{candidate}));
  ASSERT_TRUE(b.book.update(change::UpdateResponded{held, {}}));
  b.clock->advance(std::chrono::seconds(119));
  // Empty for two reasons: the candidate waits for its IP, and the held record is inbound.
  EXPECT_TRUE(b.book.reconnect_candidates(b.clock->now(), b.clock->wall_now()).empty());
  b.clock->advance(std::chrono::seconds(1));
  const auto c = b.book.reconnect_candidates(b.clock->now(), b.clock->wall_now());
  ASSERT_EQ(c.size(), 1u);  // the inbound record itself is never a candidate
  EXPECT_EQ(c[0].addr, candidate);
}

TEST(AddressBook, MetricsAndTheNoPeerHint) {
  // The listener and the peers use port 18233 to suit regtest.
  Book b(2, Network::default_regtest(), v4(203, 0, 113, 9, 18233));
  auto rx = b.book.subscribe_metrics();
  AddressMetrics m = rx.borrow();
  // Before any change the receiver already reads a full set of values: zeros, with the limit last.
  EXPECT_EQ(m, (AddressMetrics{0, 0, 0, 0, 0, 0, 0, ADDRESS_BOOK_LIMIT}));
#ifdef ADDRBOOK_TEST_GAUGES
  const auto label = platform::metrics::Label{"network", "regtest"};
  EXPECT_EQ(platform::metrics::gauge_value("candidate_set.responded", {label}), 0.0);
#endif

  const auto a = v4(192, 0, 2, 1, 18233), f = v4(192, 0, 2, 2, 18233), g = v4(192, 0, 2, 3, 18233);
  ASSERT_TRUE(b.book.update(connected(a)));
  ASSERT_TRUE(b.book.update(change::UpdateFailed{f, {}}));
  ASSERT_TRUE(b.book.update(change::NewInitial{g}));
  b.clock->advance(std::chrono::seconds(120));  // the response is now 120 s old
  // Moving the clock publishes nothing by itself, so counts that depend on the age of a response
  // need this call to catch up.
  b.book.publish_metrics(b.clock->now(), b.clock->wall_now());
  m = rx.borrow();
  // One peer in each of three states gives the three leading ones. The seventh value is the total
  // of 3 addresses and the last is the limit.
  EXPECT_EQ(m, (AddressMetrics{1, 1, 1, 0, 0, 1, 3, ADDRESS_BOOK_LIMIT}));
#ifdef ADDRBOOK_TEST_GAUGES
  EXPECT_EQ(platform::metrics::gauge_value("candidate_set.disconnected", {label}), 1.0);
  EXPECT_EQ(platform::metrics::gauge_value("candidate_set.gossiped", {label}), 1.0);
#endif

  // Without receivers the earlier value stays.
  {
    // Moving the receiver into a local of this block destroys it at the closing brace, which
    // leaves the channel without receivers.
    auto gone = std::move(rx);
  }
  ASSERT_TRUE(b.book.update(change::NewInitial{v4(192, 0, 2, 4, 18233)}));
  b.book.publish_metrics(b.clock->now(), b.clock->wall_now());
  // The book holds four addresses now, but publishing with nobody listening was skipped. A new
  // subscriber therefore starts from the old count of 3 until the next publication.
  EXPECT_EQ(b.book.subscribe_metrics().borrow().num_addresses, 3u);
}

TEST(AddressBook, QueryLists) {
  Book b(2, Network::mainnet(), v4(203, 0, 113, 9));
  const std::uint32_t w = b.wall32();
  // Empty book: only the listener, and not even that when it is unspecified.
  EXPECT_EQ(b.book.get_addr_response().size(), 1u);
  Book unspecified(2, Network::mainnet(), PeerSocketAddr::v6({}, 8233));
  EXPECT_TRUE(unspecified.book.get_addr_response().empty());
  EXPECT_TRUE(b.book.cacheable_peers(b.clock->wall_now()).empty());
  EXPECT_TRUE(b.book.recently_live_peers(b.clock->wall_now()).empty());
  EXPECT_TRUE(b.book.reconnect_candidates(b.clock->now(), b.clock->wall_now()).empty());

  const auto seen_edge = v4(10, 0, 0, 1), too_old = v4(10, 0, 0, 2), inbound = v4(10, 0, 0, 3),
             rounded_out = v4(10, 0, 0, 4), live = v4(10, 0, 0, 5);
  // The three hour limit is inclusive: an age of 10800 s still counts as recent and 10801 s does
  // not.
  ASSERT_TRUE(b.book.update(gossiped(seen_edge, w - 10800)));
  ASSERT_TRUE(b.book.update(gossiped(too_old, w - 10801)));
  ASSERT_TRUE(b.book.update(connected(inbound, true)));
  ASSERT_TRUE(b.book.update(connected(live)));
  // 2 h 59 min ago, but rounded down past three hours.
  const std::uint32_t t = w - (2 * 3600 + 59 * 60);
  // The age is 10740 s, and rounding the time down adds t % 1800 to it. A remainder of 60 gives
  // 10800 and the record stays; 61 gives 10801 and it drops out. The result depends on the fake
  // wall time, so the expected set is worked out and not fixed.
  const bool rounds_out = (w - (t - t % 1800)) > 10800;
  ASSERT_TRUE(b.book.update(gossiped(rounded_out, t)));

  // Collects into a set, so the comparisons below ignore the order of the lists.
  auto addrs = [](const std::vector<MetaAddr>& v) {
    std::set<std::string> s;
    for (const auto& m : v) s.insert(m.addr.to_string());
    return s;
  };
  EXPECT_EQ(addrs(b.book.cacheable_peers(b.clock->wall_now())),
            (std::set<std::string>{"10.0.0.1:8233", "10.0.0.4:8233", "10.0.0.5:8233"}));
  // Here a response counts and gossip does not, so the inbound peer is in and the gossiped ones
  // are out, however recently they were seen.
  EXPECT_EQ(addrs(b.book.recently_live_peers(b.clock->wall_now())),
            (std::set<std::string>{"10.0.0.3:8233", "10.0.0.5:8233"}));

  // The address answer: kept records are sanitised, half of them are given.
  std::set<std::string> seen;
  // One answer gives about half of the kept records, so many are merged. If the picks are even, a
  // given record is missed by all fifty with a chance of about 1 in 2^50.
  for (int i = 0; i < 50; ++i) {
    const auto answer = b.book.get_addr_response();
    for (const MetaAddr& m : answer) {
      seen.insert(m.addr.to_string());
      EXPECT_EQ(m.last_connection_state, PeerAddrState::NeverAttemptedGossiped);
      EXPECT_FALSE(m.last_response || m.user_agent || m.last_attempt || m.is_inbound);
      // The dereference relies on each record in the answer carrying a time, the listener's own
      // included.
      EXPECT_EQ(m.untrusted_last_seen->timestamp() % 1800, 0u);
    }
  }
  std::set<std::string> want = {"10.0.0.5:8233", "203.0.113.9:8233"};
  if (!rounds_out) want.insert("10.0.0.4:8233");
  // 10.0.0.1 was seen exactly three hours ago: rounding pushes it out unless that time is a multiple of 1800.
  if ((w - 10800) % 1800 == 0) want.insert("10.0.0.1:8233");
  EXPECT_EQ(seen, want);
}

// The answer is half of the records rounded up, with a ceiling of 1000. Counting the listener, 1
// record gives 1, 3 give 2, and 2500 would give 1250 but are cut to 1000.
TEST(AddressBook, AddressAnswerSizes) {
  for (const auto& [kept, want] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {2, 2}, {2499, 1000}}) {
    Book b;
    const std::uint32_t w = b.wall32();
    // The time is already a multiple of 1800 and less than half an hour old, so rounding changes
    // nothing and no record is dropped for its age.
    for (std::size_t i = 0; i < kept; ++i)
      ASSERT_TRUE(b.book.update(gossiped(v4(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)),
                                         w - w % 1800)));
    // kept + the listener record
    EXPECT_EQ(b.book.get_addr_response().size(), want) << kept;
  }
}

TEST(AddressBook, SharedHandleOperations) {
  auto clock = fake_clock();
  SharedAddressBook shared(std::make_unique<AddressBook>(v4(203, 0, 113, 9), Network::mainnet(), 1, clock));
  const auto a = v4(192, 0, 2, 1);
  // The callable runs under the lock and its result is passed out, so the receiver can be used
  // afterwards without holding the book.
  auto metrics = shared.with([](AddressBook& b) { return b.subscribe_metrics(); });
  EXPECT_TRUE(shared.add_peer_addr(a));
  EXPECT_EQ(metrics.borrow().never_attempted_gossiped, 1u);
  (void)metrics.borrow_and_update();
  // The address is already known, so nothing is stored and, as the next check shows, receivers are
  // not woken.
  EXPECT_FALSE(shared.add_peer_addr(a));
  EXPECT_FALSE(metrics.has_changed());  // nothing published
  shared.with([&](AddressBook& b) { return b.update(misbehaved(a, 100)); });
  // The score is looked up by IP, so port 1 finds the ban made through the default port.
  EXPECT_EQ(shared.ban_score(v4(192, 0, 2, 1, 1)), 100u);
  EXPECT_FALSE(shared.add_peer_addr(v4(192, 0, 2, 1, 2)));
  clock->advance(BAN_DURATION);
  EXPECT_EQ(shared.ban_score(a), 0u);
  // A panic under the lock poisons it.
  EXPECT_THROW(shared.with([](AddressBook&) -> int { throw platform::Panic("boom"); }), platform::Panic);
  // After the panic the book may have been left half changed, so later calls through the handle
  // throw instead of reading it.
  EXPECT_THROW((void)shared.ban_score(a), platform::Panic);
}

}  // namespace
}  // namespace norla_network

namespace norla_network {
namespace {

using namespace addrbook_test;

// The hint while no peer has responded: armed at the first chance, then at most once a minute; WARN when
// every address failed, INFO while some are still untried; silent once a peer responds.
TEST(AddressBook, NoPeerHintIsThrottled) {
  auto clock = fake_clock();
  AddressBook book(v4(203, 0, 113, 9), norla_chain::parameters::Network::mainnet(), 2, clock);  // arms
  // Only the output of publish_metrics falls inside the capture, so an empty string means that no
  // hint was printed. Each call moves the shared clock on: the publications come 59, 60, 90 and
  // 120 seconds after construction, and the last one an hour later.
  auto publish_after = [&](std::chrono::seconds s) {
    clock->advance(s);
    ::testing::internal::CaptureStderr();
    book.publish_metrics(clock->now(), clock->wall_now());
    return ::testing::internal::GetCapturedStderr();
  };
  const std::string failed_hint = "all peer addresses have failed. Hint: check your network connection";
  const std::string gossip_hint = "no active peer connections: trying gossiped addresses";
  ASSERT_TRUE(book.update(change::UpdateFailed{v4(192, 0, 2, 1), {}}));
  EXPECT_EQ(publish_after(std::chrono::seconds(59)), "");
  const std::string warn = publish_after(std::chrono::seconds(1));
  EXPECT_NE(warn.find(failed_hint), std::string::npos) << warn;
  EXPECT_NE(warn.find("WARN"), std::string::npos) << warn;
  // Only 30 s have passed since the warning, so the hint is held back although the situation has
  // not changed.
  EXPECT_EQ(publish_after(std::chrono::seconds(30)), "");

  ASSERT_TRUE(book.update(change::NewInitial{v4(192, 0, 2, 2)}));
  // A full minute after the warning the hint may appear again, and the one untried address turns
  // it from WARN into INFO.
  const std::string info = publish_after(std::chrono::seconds(30));
  EXPECT_NE(info.find(gossip_hint), std::string::npos) << info;
  EXPECT_NE(info.find("address_metrics"), std::string::npos) << info;

  ASSERT_TRUE(book.update(connected(v4(192, 0, 2, 3))));
  // An hour is far beyond the one minute throttle, so the silence comes from the peer having
  // responded, even though that response is old by now.
  EXPECT_EQ(publish_after(std::chrono::hours(1)), "");
}

}  // namespace
}  // namespace norla_network
