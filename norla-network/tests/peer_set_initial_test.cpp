// Start-up connections to the initial peers, over a fake resolver and a fake dialer.
#include "norla_network/peer_set/initial_connections.hpp"

#include <gtest/gtest.h>

#include <map>

#include "address_book_fixture.hpp"

namespace norla_network::peer_set {
namespace {

// Checks the start-up connections, the later re-adding of the initial peers and the choice whether
// to reseed, all without touching the network. MapResolver turns configured entries into addresses
// from a table, and fake_dialer stands in for sockets and logs each attempt. The functions under
// test get these along with an address-book updater and report through their result, the new-peer
// channel or the demand channel. Slots of successful dials are parked in g_open, so the connection
// count stays as it would with live peers.
struct MapResolver final : Resolver {
  // The transparent comparator lets the lookup take a string_view without building a string first.
  std::map<std::string, std::vector<PeerSocketAddr>, std::less<>> names;
  platform::Result<std::vector<PeerSocketAddr>, ResolveError> resolve(std::string_view entry) override {
    // The system resolver refuses an entry without a port as invalid input.
    if (entry.find(':') == std::string_view::npos)
      return platform::err(ResolveError{ResolveError::Kind::InvalidInput, "invalid socket address"});
    auto it = names.find(entry);
    // The kind matters to the caller: an unknown host may be retried or passed over, whereas the
    // invalid input above stops the start-up.
    if (it == names.end()) return platform::err(ResolveError{ResolveError::Kind::Other, "no such host"});
    return it->second;
  }
};

struct NullService final : PeerService {
  Client::Poll poll_ready() override { return {}; }
  ResponseFuture call(NetworkRequest) override { return ResponseFuture::ready(NetworkResponse(rsp::Nil{})); }
  SharedConnectionInfo connection_info() const override { return nullptr; }
};

const PeerSocketAddr kGood = PeerSocketAddr::v4(203, 0, 113, 1, 8233);
const PeerSocketAddr kSelf = PeerSocketAddr::v4(203, 0, 113, 2, 8233);
// This is the Testnet port on a Mainnet configuration, so the address has to be filtered out
// before dialling.
const PeerSocketAddr kBadPort = PeerSocketAddr::v4(203, 0, 113, 3, 18232);

Config config_with(std::initializer_list<std::string_view> entries) {
  Config c;
  c.initial_mainnet_peers = PeerEntrySet(entries);
  c.cache_dir = CacheDir::enabled(false);
  return c;
}

// Successful connections keep their slots, as a connection task would.
std::vector<std::unique_ptr<ConnectionSlot>> g_open;

// The returned dialer refers to the caller's log and mutex, so both must outlive it.
Dialer fake_dialer(std::vector<PeerSocketAddr>& dialled, std::mutex& mu) {
  return [&](const PeerSocketAddr& a, std::unique_ptr<ConnectionSlot> slot)
             -> platform::Result<PeerServicePtr, ConnectionError> {
    {
      // Dials may run at the same time, so the log is locked. The inner block releases the mutex
      // before it is taken again for g_open, since it can't be locked twice by one thread.
      std::lock_guard lk(mu);
      dialled.push_back(a);
    }
    // The slot is destroyed on this return, which gives it back to the counter.
    if (a == kSelf) return platform::err(ConnectionError(HandshakeError(HandshakeError::Kind::RemoteNonceReuse)));
    slot->mark_established();
    std::lock_guard lk(mu);
    g_open.push_back(std::move(slot));
    return PeerServicePtr(std::make_unique<NullService>());
  };
}

TEST(PeerSetInitialPeers, ConnectsToTheCheckedWorkingSet) {
  MapResolver r;
  r.names["seed.example:8233"] = {kGood, kSelf, kBadPort};
  auto cfg = config_with({"seed.example:8233"});
  UpdaterBundle u = spawn_address_book_updater(cfg, PeerSocketAddr::v4(192, 0, 2, 1, 8233));
  NewPeerChannel peers(10);
  std::vector<PeerSocketAddr> dialled;
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> sleeps;
  // The first callback declines a retry of failed lookups. The last one records the requested
  // delays instead of waiting, so the spacing can be checked without spending the time.
  auto out = add_initial_peers(cfg, r, [](std::chrono::seconds) { return false; }, fake_dialer(dialled, mu), peers,
                               u.service, [&](std::chrono::nanoseconds d) {
                                 std::lock_guard lk(mu);
                                 sleeps.push_back(d);
                               });
  ASSERT_TRUE(out.ok()) << out.error().message;
  // Of the three resolved addresses, kGood succeeds, kSelf fails with nonce reuse, and kBadPort is
  // counted in neither number.
  EXPECT_EQ(out.value().successes, 1u);
  EXPECT_EQ(out.value().errors, 1u);
  EXPECT_EQ(dialled.size(), 2u);  // the port of another network is never dialled
  EXPECT_EQ(std::count(dialled.begin(), dialled.end(), kBadPort), 0);
  // The order in which concurrent attempts record their delays is not fixed, so they are sorted
  // first. Two attempts spaced 100ms apart give 0ms and 100ms.
  std::sort(sleeps.begin(), sleeps.end());
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(0), std::chrono::milliseconds(100)}));
  bool ended = false;
  auto np = peers.try_recv(ended);
  ASSERT_TRUE(np);
  EXPECT_EQ(np->key, kGood);
  EXPECT_EQ(out.value().outbound.refresh_count(), 1u);  // the failed attempt's slot was released
  // The list is global, so it is emptied here to keep this test's slot out of the next one.
  g_open.clear();
}

TEST(PeerSetInitialPeers, ResolutionAndHandOverFailuresAreReported) {
  MapResolver r;
  UpdaterBundle u = spawn_address_book_updater(Config{}, PeerSocketAddr::v4(192, 0, 2, 1, 8233));
  NewPeerChannel peers(10);
  std::vector<PeerSocketAddr> dialled;
  std::mutex mu;
  // An entry without a port is a configuration error that stops the start-up with a clear message.
  auto bad = add_initial_peers(config_with({"seed.example"}), r, [](std::chrono::seconds) { return false; },
                               fake_dialer(dialled, mu), peers, u.service, nullptr);
  ASSERT_FALSE(bad.ok());
  // The message has to name the faulty entry, so that the user can find it in the configuration.
  EXPECT_NE(bad.error().message.find("seed.example"), std::string::npos) << bad.error().message;
  EXPECT_TRUE(dialled.empty());

  // Names that never resolve, with the retry declined: nothing to connect to, no failure.
  auto none = add_initial_peers(config_with({"nowhere.example:8233"}), r, [](std::chrono::seconds) { return false; },
                                fake_dialer(dialled, mu), peers, u.service, nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().successes + none.value().errors, 0u);

  // The peer set has gone: the hand-over fails.
  r.names["seed.example:8233"] = {kGood};
  // The dial itself would still succeed; with the receiver closed, it is the passing on of the new
  // peer that fails.
  peers.close_receiver();
  auto gone = add_initial_peers(config_with({"seed.example:8233"}), r, [](std::chrono::seconds) { return false; },
                                fake_dialer(dialled, mu), peers, u.service, nullptr);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "send failed because receiver is gone");
}

// The crawler's re-add registers the initial peers again and asks for dials only through demand.
TEST(PeerSetInitialPeers, ReAddRegistersThePeersAndQueuesDemandUpToTheLimit) {
  const PeerSocketAddr second = PeerSocketAddr::v4(203, 0, 113, 4, 8233);
  const PeerSocketAddr third = PeerSocketAddr::v4(203, 0, 113, 5, 8233);
  struct Case {
    std::size_t outbound_limit;
    std::size_t demand_capacity;
    std::size_t demands;
  };
  // The expected demand is the smallest of the limit, the channel capacity and the 3 peers: limit
  // 5 with capacity 10 gives 3, and limit 5 with capacity 1 gives 1. A full channel must not block
  // the call, since nothing is read until it returns.
  for (const Case& c : {Case{2, 10, 2}, Case{5, 10, 3}, Case{0, 10, 0}, Case{5, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "limit " << c.outbound_limit << ", capacity " << c.demand_capacity);
    MapResolver r;
    r.names["seed.example:8233"] = {kGood, second, third};
    auto cfg = config_with({"seed.example:8233"});
    auto clock = addrbook_test::fake_clock();
    UpdaterBundle u = spawn_address_book_updater(cfg, PeerSocketAddr::v4(192, 0, 2, 1, 8233), clock);
    // Succeeds with an empty optional, so the candidates come from the initial peers alone.
    PeersRequester no_peers = [](Instant) -> platform::Result<std::optional<std::vector<MetaAddr>>, CrawlError> {
      return std::optional<std::vector<MetaAddr>>();
    };
    CandidateSet candidates(u.service, no_peers, clock, [](Instant) {});
    auto [dtx, drx] = bounded_channel<PeerDemand>(c.demand_capacity);
    std::stop_source stop;
    const std::size_t ready =
        readd_initial_peers(cfg, r, stop.get_token(), u.service, candidates, dtx, c.outbound_limit);
    // The count covers the peers in the address book and does not depend on the demand sent: it is
    // 3 even when the limit is 0.
    EXPECT_EQ(ready, 3u);  // every registered initial peer is ready for an attempt
    std::size_t demands = 0;
    while (drx.try_recv()) ++demands;
    EXPECT_EQ(demands, c.demands);
  }
}

TEST(PeerSetInitialPeers, ReAddOnlyWhenPeersOrACacheCanBeFound) {
  using norla_chain::parameters::Network;
  struct Case {
    const char* what;
    bool mainnet;
    bool with_peers;
    bool cache_on;
    bool want;
  };
  for (const Case& c : {Case{"peers, no cache", true, true, false, true},
                        Case{"no peers, cache", true, false, true, true},
                        Case{"no peers, no cache", true, false, false, false},
                        Case{"regtest: no peers, cache not read", false, false, true, false}}) {
    SCOPED_TRACE(c.what);
    Config cfg;
    cfg.network = c.mainnet ? Network::mainnet() : Network::default_regtest();
    // Both lists are filled or emptied together, so the outcome does not hinge on which one the
    // chosen network reads.
    cfg.initial_mainnet_peers = c.with_peers ? PeerEntrySet({"seed.example:8233"}) : PeerEntrySet();
    cfg.initial_testnet_peers = c.with_peers ? PeerEntrySet({"127.0.0.1:18344"}) : PeerEntrySet();
    cfg.cache_dir = CacheDir::enabled(c.cache_on);
    EXPECT_EQ(can_reseed(cfg), c.want);
  }
}

}  // namespace
}  // namespace norla_network::peer_set
