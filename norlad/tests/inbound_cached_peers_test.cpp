// The cached address answer: refresh interval, expiry, busy and empty address books.
#include <gtest/gtest.h>

#include "inbound_fakes.hpp"
#include "norlad/components/inbound/cached_peer_addr_response.hpp"

using namespace inbound_test;
using norlad::components::inbound::cached_peer_addr_response::CachedPeerAddrResponse;
namespace rsp = norla_network::rsp;
using std::chrono::seconds;

namespace {

// GoogleTest builds a new fixture for each TEST_F, so no cached list or query count carries over
// between tests. The clock and book must stay declared above the cache, because members initialise
// in declaration order and the cache is built from both.
struct InboundCachedPeers : ::testing::Test {
  std::shared_ptr<platform::ManualClock> clock = start_clock();
  std::shared_ptr<FakeAddressBook> book = std::make_shared<FakeAddressBook>();
  CachedPeerAddrResponse cache{book, clock};

  static std::shared_ptr<platform::ManualClock> start_clock() {
    return std::make_shared<platform::ManualClock>(platform::Clock::time_point(std::chrono::hours(1)),
                                                   platform::Clock::wall_time{});
  }

  // Acts as one peer request: refresh if due, then read. Nil becomes nullopt, so a test can tell
  // "no answer" from a list of addresses.
  std::optional<std::vector<MetaAddr>> ask() {
    cache.try_refresh();
    auto v = cache.value();
    if (std::holds_alternative<rsp::Nil>(v)) return std::nullopt;
    return std::get<rsp::Peers>(v).addrs;
  }
};

TEST_F(InboundCachedPeers, FirstRequestRefreshesAndLaterOnesReuseTheList) {
  book->addrs = {meta(1), meta(2)};
  EXPECT_EQ(ask(), book->addrs);
  book->addrs = {meta(3)};
  // One second short of the interval, so the changed book must not show through yet.
  clock->advance(seconds(599));
  EXPECT_EQ(ask(), (std::vector<MetaAddr>{meta(1), meta(2)}));
  EXPECT_EQ(book->queries, 1);
  clock->advance(seconds(1));  // due again at exactly t + 600
  EXPECT_EQ(ask(), (std::vector<MetaAddr>{meta(3)}));
  EXPECT_EQ(book->queries, 2);
}

TEST_F(InboundCachedPeers, EmptyBookStaysNilAndRetriesEveryRequest) {
  EXPECT_EQ(ask(), std::nullopt);
  // The clock has not moved since the first request, yet the book is queried again: an empty
  // answer does not start the 600-second wait.
  EXPECT_EQ(ask(), std::nullopt);
  EXPECT_EQ(book->queries, 2);
  book->addrs = {meta(9)};
  EXPECT_EQ(ask(), book->addrs);
}

TEST_F(InboundCachedPeers, StaleListExpiresOnlyMoreThan600SecondsPastRefreshTime) {
  // Refreshed at t; refresh_time = t + 600; expiry = t + 1200, strictly after.
  struct Case {
    const char* name;
    bool busy;
    int offset_s;
    int extra_ns;
    bool expect_old_list;
  };
  const std::vector<Case> cases = {
      {"empty book before expiry", false, 900, 0, true},
      {"empty book at expiry", false, 1200, 0, true},
      {"empty book just past expiry", false, 1200, 1, false},
      {"busy lock before expiry", true, 1000, 0, true},
      {"busy lock past expiry", true, 1300, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh_book = std::make_shared<FakeAddressBook>();
    const auto fresh_clock = start_clock();
    CachedPeerAddrResponse fresh_cache(fresh_book, fresh_clock);
    fresh_book->addrs = {meta(1)};
    fresh_cache.try_refresh();
    // With the book emptied after the first fill, a later refresh has nothing to replace the list
    // with, so only expiry decides the result.
    fresh_book->addrs.clear();
    fresh_book->busy = c.busy;
    fresh_clock->advance(seconds(c.offset_s) + std::chrono::nanoseconds(c.extra_ns));
    // At t + 900 a refresh is due but finds nothing, and the old list survives. It also survives
    // at t + 1200 exactly, and one nanosecond later the value is Nil.
    fresh_cache.try_refresh();
    EXPECT_EQ(std::holds_alternative<rsp::Peers>(fresh_cache.value()), c.expect_old_list);
    // Once the lock frees up with addresses, the next request recovers.
    fresh_book->busy = false;
    fresh_book->addrs = {meta(2)};
    fresh_cache.try_refresh();
    ASSERT_TRUE(std::holds_alternative<rsp::Peers>(fresh_cache.value()));
    EXPECT_EQ(std::get<rsp::Peers>(fresh_cache.value()).addrs, fresh_book->addrs);
  }
}

TEST_F(InboundCachedPeers, NoAddressBookQueryBeforeTheRefreshIsDue) {
  book->addrs = {meta(1)};
  ask();
  book->busy = true;  // would keep the old list anyway; the point is no query
  // Five steps of 100 seconds end at t + 500, still inside the 600-second interval.
  for (int i = 0; i < 5; ++i) {
    clock->advance(seconds(100));
    EXPECT_EQ(ask(), (std::vector<MetaAddr>{meta(1)}));
  }
  EXPECT_EQ(book->queries, 1);
}

}  // namespace
