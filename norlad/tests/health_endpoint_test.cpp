/*
 * Checks the health endpoint on two levels: the request handler called directly with a fixed
 * clock, and the running server over real sockets. The handler tests fill a fixture, turn it into
 * a context and compare status and body, with tables that also pin which failed check is reported
 * first. The server tests bind to a port picked by the system and read it back before the first
 * request. There the peer count changes only through a refresh, while a published chain tip is
 * seen by the next request. The last tests cover a config with no listen address and the limit of
 * 32 open connections.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "norlad/components/health/health.hpp"
#include "platform/test_support/raw_http_client.hpp"

using namespace norlad::components::health;
using norla_chain::parameters::Network;
using norlad::config::SocketAddr;
using namespace std::chrono;

namespace {

// The defaults describe a node that passes the peer, sync and lag checks, so a case changes only
// what it is about. The tip's time is the clock's zero point, so a readiness case must set it
// first or the tip counts as very old.
struct HealthFixture {
  Config config;
  Network network = Network::mainnet();
  bool close = true;
  std::uint64_t peers = 3;
  ChainTipMetrics tip{1, 0, steady_clock::time_point{}};
};

// Wraps the fixture's values in fresh watches on each call, so a change to the fixture is seen by
// the next call and nothing carries over between cases. Passing `now` in makes tip ages exact,
// whatever the real time is.
HealthAnswer ask(const HealthFixture& f, std::string_view method, std::string_view target, steady_clock::time_point now) {
  HealthContext ctx{f.config, f.network, [close = f.close] { return close; },
                    std::make_shared<Watch<ChainTipMetrics>>(f.tip), std::make_shared<Watch<std::uint64_t>>(f.peers)};
  return handle_health_request(ctx, method, target, now);
}

}  // namespace

TEST(HealthEndpoint, RoutesAndLiveness) {
  const steady_clock::time_point now{seconds(1000)};
  struct Case {
    const char* method;
    const char* target;
    std::uint64_t min_peers;
    std::uint64_t peers;
    HealthAnswer want;
  };
  // The rows follow the order of the tests: method, then path, then peers. Methods and paths are
  // case-sensitive and a trailing slash makes another path, but a query string is ignored. With a
  // minimum of 3, two peers give 503 and three give 200; a minimum of 0 accepts a node with no
  // peers.
  const Case cases[] = {
      {"POST", "/healthy", 1, 5, {405, "method not allowed"}},
      {"HEAD", "/ready", 1, 5, {405, "method not allowed"}},
      {"get", "/healthy", 1, 5, {405, "method not allowed"}},
      {"POST", "/nowhere", 1, 5, {405, "method not allowed"}},  // the method is tested first
      {"GET", "/", 1, 5, {404, "not found"}},
      {"GET", "", 1, 5, {404, "not found"}},
      {"GET", "/ready/", 1, 5, {404, "not found"}},
      {"GET", "/Healthy", 1, 5, {404, "not found"}},
      {"GET", "/healthy", 1, 0, {503, "insufficient peers"}},
      {"GET", "/healthy", 3, 2, {503, "insufficient peers"}},
      {"GET", "/healthy", 3, 3, {200, "ok"}},  // equal is healthy
      {"GET", "/healthy?verbose=1", 3, 4, {200, "ok"}},
      {"GET", "/healthy", 0, 0, {200, "ok"}},
  };
  for (const Case& c : cases) {
    HealthFixture f;
    f.config.min_connected_peers = c.min_peers;
    f.peers = c.peers;
    EXPECT_EQ(ask(f, c.method, c.target, now), c.want) << c.method << " " << c.target;
    // Liveness ignores the test-network switch.
    f.network = Network::default_testnet();
    EXPECT_EQ(ask(f, c.method, c.target, now), c.want) << c.method << " " << c.target;
  }
}

// Each case starts from a ready mainnet node, and its setup breaks one or more conditions. Cases
// that break several at once fix which reason is reported: peers before syncing, and tip age
// before lag.
TEST(HealthEndpoint, Readiness) {
  const steady_clock::time_point now{seconds(1000)};
  struct Case {
    const char* name;
    std::function<void(HealthFixture&)> setup;
    HealthAnswer want;
  };
  // With `now` at 1000 s, a tip from 700 s is 300 s old and still passes. One from 698.999 s is
  // 301.001 s old, fails, and is reported in whole seconds as 301. For lag the default bound is 2
  // blocks: 2 passes and 3 fails. A bound of -1 rejects even a lag of 0.
  const std::vector<Case> cases = {
      {"ready on mainnet", [](HealthFixture&) {}, {200, "ok"}},
      {"too few peers", [](HealthFixture& f) { f.peers = 0; }, {503, "insufficient peers"}},
      {"peers before sync", [](HealthFixture& f) { f.peers = 0; f.close = false; }, {503, "insufficient peers"}},
      {"syncing", [](HealthFixture& f) { f.close = false; }, {503, "syncing"}},
      {"no tip", [](HealthFixture& f) { f.tip.tip_known = 0; }, {503, "no tip"}},
      {"tip age equal passes", [](HealthFixture& f) { f.tip.last_tip_advance = steady_clock::time_point{seconds(700)}; },
       {200, "ok"}},
      {"tip age over", [](HealthFixture& f) { f.tip.last_tip_advance = steady_clock::time_point{seconds(699) - milliseconds(1)}; },
       {503, "tip_age=301s"}},
      {"tip advance in the future counts as age 0",
       [](HealthFixture& f) { f.tip.last_tip_advance = steady_clock::time_point{seconds(5000)}; }, {200, "ok"}},
      {"lag equal passes", [](HealthFixture& f) { f.tip.blocks_behind = 2; }, {200, "ok"}},
      {"lag over", [](HealthFixture& f) { f.tip.blocks_behind = 3; }, {503, "lag=3 blocks"}},
      {"tip age before lag",
       [](HealthFixture& f) {
         // Both limits are broken here, a lag of 50 against 2 and an age of 999 s against 300 s,
         // and only the age is reported.
         f.tip.blocks_behind = 50;
         f.tip.last_tip_advance = steady_clock::time_point{seconds(1)};
       },
       {503, "tip_age=999s"}},
      {"negative lag bound",
       [](HealthFixture& f) { f.config.ready_max_blocks_behind = -1; }, {503, "lag=0 blocks"}},
      {"test network not enforced: always ok",
       [](HealthFixture& f) {
         // Peers, tip and sync would each fail on mainnet. Enforcement is off by default, so a
         // test network answers 200 without looking at them.
         f.network = Network::default_testnet();
         f.peers = 0;
         f.tip.tip_known = 0;
         f.close = false;
       },
       {200, "ok"}},
      {"production network not enforced: plain ok",
       [](HealthFixture& f) { f.network = Network::brelm(); }, {200, "ok"}},
      {"production network enforced and ready",
       [](HealthFixture& f) {
         // Enforcement changes the success body as well: this network then answers "brelm-ready"
         // where mainnet and the unenforced case answer "ok".
         f.network = Network::brelm();
         f.config.enforce_on_test_networks = true;
       },
       {200, "brelm-ready"}},
      {"production network enforced and lagging",
       [](HealthFixture& f) {
         f.network = Network::brelm();
         f.config.enforce_on_test_networks = true;
         f.tip.blocks_behind = 10;
       },
       {503, "lag=10 blocks"}},
      {"test network enforced", [](HealthFixture& f) {
         // The same kind of network that was waved through above is now held to the sync check.
         f.network = Network::default_testnet();
         f.config.enforce_on_test_networks = true;
         f.close = false;
       },
       {503, "syncing"}},
  };
  for (const Case& c : cases) {
    HealthFixture f;
    // Must come before the setup, so that cases about tip age can overwrite it. Without it the tip
    // would be 1000 s old and cases such as "ready on mainnet" would fail with a tip age.
    f.tip.last_tip_advance = now - seconds(10);
    c.setup(f);
    EXPECT_EQ(ask(f, "GET", "/ready", now), c.want) << c.name;
  }
}

TEST(HealthEndpoint, ServesOverHttpAndRefreshesPeers) {
  Config config;
  // Port 0 lets the system choose a free port, so parallel test runs don't collide. The real one
  // is read from local_addr() after the start.
  config.listen_addr = SocketAddr::v4(127, 0, 0, 1, 0);
  config.min_connected_peers = 2;
  config.enforce_on_test_networks = true;
  // Starts with no known tip, which is what the first /ready request below reports once there are
  // enough peers.
  auto tip = std::make_shared<Watch<ChainTipMetrics>>(ChainTipMetrics{});
  // The peer callback captures both flags by reference and may run on another thread, so they are
  // atomic. They are declared before the endpoint and therefore outlive it.
  std::atomic<std::uint64_t> live{0};
  std::atomic<bool> fail{false};
  HealthOptions options;
  options.refresh_period = hours(1);  // only the start-up refresh and the explicit ones
  auto started = HealthEndpoint::start(
      config, Network::brelm(), [] { return true; }, tip,
      [&]() -> std::uint64_t {
        if (fail) throw std::runtime_error("address book gone");
        return live.load();
      },
      options);
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto endpoint = std::move(started).value();
  const std::uint16_t port = endpoint->local_addr()->port;

  // The refresh at start-up counted 0 peers against a minimum of 2. The expected length of 18 is
  // that of "insufficient peers".
  auto r = norlad_test::request(port, "GET", "/healthy");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "insufficient peers");
  EXPECT_NE(r->headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  EXPECT_NE(r->headers.find("Content-Length: 18"), std::string::npos);

  live = 2;
  // Storing 2 in `live` isn't enough: the handler uses the last refreshed count, and the periodic
  // refresh is an hour away.
  endpoint->refresh_peer_metrics();
  r = norlad_test::request(port, "GET", "/healthy");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  r = norlad_test::request(port, "GET", "/ready");
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "no tip");

  // Unlike the peer count, the tip needs no refresh. Publishing to the shared watch is enough for
  // the next request to see it.
  tip->publish(ChainTipMetrics{1, 0, steady_clock::now()});
  r = norlad_test::request(port, "GET", "/ready");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "brelm-ready");
  tip->publish(ChainTipMetrics{1, 7, steady_clock::now()});
  r = norlad_test::request(port, "GET", "/ready?x");
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "lag=7 blocks");

  // A failing count keeps the previous one.
  fail = true;
  // The callback now throws. The exception must stay inside the refresh, and the earlier count of
  // 2 still meets the minimum, so /healthy stays at 200.
  endpoint->refresh_peer_metrics();
  EXPECT_EQ(norlad_test::request(port, "GET", "/healthy")->status, 200);

  // Malformed requests end their own connection only.
  for (const std::string bad : {"\x16\x03\x01\x02\x00", "GET /ready HTTP/1.1\r\nContent-Length: x\r\n\r\n"}) {
    norlad_test::RawConn c(port);
    c.send(bad);
    c.read_all(1000);
  }
  EXPECT_EQ(norlad_test::request(port, "POST", "/ready")->status, 405);

  // A second endpoint on the same address stops the node with the hint.
  Config same = config;
  // Uses the port actually bound, not the 0 of the original config, which would give the second
  // endpoint a free port and no clash.
  same.listen_addr = endpoint->local_addr();
  auto second = HealthEndpoint::start(same, Network::brelm(), [] { return true; }, tip, [] { return 0; });
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().name(), "Health");
  // Only the start and the hint are compared, because the system's own error text stands between
  // them.
  const std::string want = "Opening health endpoint listener 127.0.0.1:" + std::to_string(port) + " failed: ";
  EXPECT_EQ(second.error().message().rfind(want, 0), 0u) << second.error().message();
  EXPECT_NE(second.error().message().find(". Hint: Check if another norlad is running, or change the health listen_addr in "
                                "the config."),
            std::string::npos);
  endpoint->stop();
  EXPECT_FALSE(norlad_test::request(port, "GET", "/healthy").has_value());
}

// A default config has no listen address. Starting still succeeds and returns an endpoint, but one
// without a local address, so callers must check local_addr() before using it.
TEST(HealthEndpoint, DisabledServesNothing) {
  auto e = HealthEndpoint::start(Config{}, Network::mainnet(), [] { return true; },
                                 std::make_shared<Watch<ChainTipMetrics>>(ChainTipMetrics{}), [] { return 0; });
  ASSERT_TRUE(e.ok());
  EXPECT_FALSE(e.value()->local_addr().has_value());
  e.value()->refresh_peer_metrics();  // harmless
}

TEST(HealthEndpoint, The33rdConnectionIsClosedUntilAPermitReturns) {
  Config config;
  config.listen_addr = SocketAddr::v4(127, 0, 0, 1, 0);
  // No peers are required, so /healthy answers "ok" although the callback reports 0, and a missing
  // reply can only come from the connection limit.
  config.min_connected_peers = 0;
  auto started = HealthEndpoint::start(config, Network::mainnet(), [] { return true; },
                                       std::make_shared<Watch<ChainTipMetrics>>(ChainTipMetrics{}), [] { return 0; });
  ASSERT_TRUE(started.ok());
  auto endpoint = std::move(started).value();
  const std::uint16_t port = endpoint->local_addr()->port;
  std::vector<std::unique_ptr<norlad_test::RawConn>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<norlad_test::RawConn>(port));
    held.back()->send("GET /healthy HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reading the answer before opening the next connection shows that the server has taken this
    // one in. It stays open afterwards and keeps its permit.
    auto reply = norlad_test::parse_reply(held.back()->read_response());
    ASSERT_TRUE(reply.has_value()) << i;
    EXPECT_EQ(reply->body, "ok");
  }
  EXPECT_FALSE(norlad_test::request(port, "GET", "/healthy").has_value());
  // Destroying the connection closes its socket, which is what gives the permit back.
  held.erase(held.begin());
  std::optional<norlad_test::Reply> again;
  // The server notices the close a little later, so early attempts may still be turned away. The
  // loop ends at the first reply or after 100 tries.
  for (int attempt = 0; attempt < 100 && !again; ++attempt) again = norlad_test::request(port, "GET", "/healthy");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200);
}
