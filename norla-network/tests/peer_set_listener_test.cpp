// The inbound accept loop over a fake listener and a fake handshaker.
#include "norla_network/peer_set/inbound_listener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

// Drives run_accept_loop with scripted connections and checks what it leaves behind: closed
// sockets, outcome counters, pauses, queued peers and log spans. A test fills the listener's
// queue, builds an AcceptLoopContext around it, and runs the loop on its own thread until accept()
// reports the end of the queue. Sleeps go to a callback that returns at once, so a run takes no
// real pause time. The results are read straight after the loop returns, which relies on its
// handshakes having finished by then.
struct FakeListener final : InboundListener {
  std::deque<platform::Result<AcceptedConnection, norla_chain::IoError>> queue;
  std::vector<PeerSocketAddr> closed;
  // An empty queue yields nullopt, which ends the loop; a queued error is an ordinary item, and
  // the loop carries on after it.
  std::optional<platform::Result<AcceptedConnection, norla_chain::IoError>> accept() override {
    if (queue.empty()) return std::nullopt;
    auto r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
  // Keeps just the remote address, so a test can tell which connections the loop turned away and
  // in what order.
  void close(AcceptedConnection& c) override { closed.push_back(c.remote); }
};

// The least a successful handshake can hand over: it answers any request with Nil at once and has
// no connection info.
struct ListenerNullService final : PeerService {
  Client::Poll poll_ready() override { return {}; }
  ResponseFuture call(NetworkRequest) override { return ResponseFuture::ready(NetworkResponse(rsp::Nil{})); }
  SharedConnectionInfo connection_info() const override { return nullptr; }
};

// Two calls with the same d and different ports give unequal addresses on one IP, which is how the
// first test provokes the per-IP refusal and still tells the connections apart.
PeerSocketAddr listener_v4(std::uint8_t d, std::uint16_t port = 40000) { return PeerSocketAddr::v4(198, 51, 100, d, port); }

// A series that has not been counted yet reads as 0, so the first test to touch it still gets a
// usable baseline.
std::uint64_t outcome(std::string_view stage, std::string_view result) {
  return platform::metrics::counter_value("dravo.net.connection.outcomes.total", {{"network", "mainnet"},
                                                                                  {"direction", "inbound"},
                                                                                  {"address_family", "ipv4"},
                                                                                  {"stage", stage},
                                                                                  {"outcome", result}})
      .value_or(0);
}

TEST(PeerSetListener, AdmitsRefusesAndPauses) {
  InboundAdmission admission(25, 1, {});
  FakeListener listener;
  listener.queue.push_back(AcceptedConnection{listener_v4(1), -1});
  listener.queue.push_back(AcceptedConnection{listener_v4(1, 40001), -1});  // same IP within 119 s: refused
  listener.queue.push_back(AcceptedConnection{listener_v4(1, 40002), -1});  // and again, logged no more than once
  listener.queue.push_back(AcceptedConnection{listener_v4(2), -1});         // banned
  norla_chain::IoError emfile;
  emfile.os_code = EMFILE;
  // Running out of file descriptors must cost a short pause and not the loop: the connection
  // queued behind this error still has to be accepted.
  listener.queue.push_back(platform::Result<AcceptedConnection, norla_chain::IoError>(platform::err(emfile)));
  listener.queue.push_back(AcceptedConnection{listener_v4(3), -1});  // handshake times out
  auto bans = std::make_shared<BannedIps>();
  // The snapshot shares the map with bans, so the entry added below is visible to the loop without
  // another send.
  WatchSender<BanSnapshot> ban_tx{BanSnapshot(bans)};
  (*bans)[IpAddr::of(listener_v4(2))] = platform::system_clock()->now();

  // Collects the requested pauses in order. The clock does not wait for them, so the repeats from
  // the first IP arrive well inside its refusal window.
  std::vector<std::chrono::nanoseconds> pauses;
  AcceptLoopContext ctx{
      .admission = &admission,
      .listener = &listener,
      .handshaker = [](AcceptedConnection, const PeerSocketAddr& a,
                       std::unique_ptr<ConnectionSlot>) -> platform::Result<PeerServicePtr, ConnectionError> {
        // Returned at once, without any time passing; the loop has to count this error as
        // "timeout".
        if (a == listener_v4(3)) return platform::err(ConnectionError(connection_error::DeadlineElapsed{}));
        return PeerServicePtr(std::make_unique<ListenerNullService>());
      },
      .new_peers = std::make_shared<NewPeerChannel>(10),
      .bans = ban_tx.subscribe(),
      .network = norla_chain::parameters::Network::mainnet(),
      .clock = platform::system_clock(),
      .sleep = [&](std::chrono::nanoseconds d) { pauses.push_back(d); },
      .dravod_compat_peer_ips = {},
      .listener_addr = std::nullopt,
  };
  // The counters outlive a single test, and the span test below also adds a handshake success
  // under the same labels, so the checks compare differences from these values.
  const auto banned0 = outcome("admission", "banned");
  const auto limited0 = outcome("admission", "capacity_or_rate_limited");
  const auto timeout0 = outcome("handshake", "timeout");
  const auto ok0 = outcome("handshake", "success");
  run_accept_loop(ctx);

  EXPECT_EQ(listener.closed, (std::vector{listener_v4(1, 40001), listener_v4(1, 40002), listener_v4(2)}));
  EXPECT_EQ(outcome("admission", "banned"), banned0 + 1);
  EXPECT_EQ(outcome("admission", "capacity_or_rate_limited"), limited0 + 2);
  EXPECT_EQ(outcome("handshake", "timeout"), timeout0 + 1);
  EXPECT_EQ(outcome("handshake", "success"), ok0 + 1);
  // One second after each admission, 10 ms after a limit refusal or accept error, none after a ban.
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1s, 10ms, 10ms, 10ms, 1s}));
  bool ended = false;
  auto np = ctx.new_peers->try_recv(ended);
  ASSERT_TRUE(np);
  EXPECT_EQ(np->key, listener_v4(1));
  // The timed-out handshake must not publish a peer, so the channel holds nothing after the first
  // one.
  EXPECT_FALSE(ctx.new_peers->try_recv(ended));
}

// Keeps the span path of every event.
struct SpanCapture : platform::log::Subscriber {
  // Guards events, since on_event may be called from whichever thread logs.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;  // message, spans
  // Appends to what is stored, with a space before each pair, so a name followed by its fields
  // reads "/name key=value key=value".
  void span_fields(std::string& stored, const platform::log::Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) {
      stored += ' ';
      stored += fields[i].key;
      stored += '=';
      stored += fields[i].value;
    }
  }
  // Joins the spans in the order the record gives them, so a nested span follows its parent:
  // "/outer a=1/inner b=2".
  void on_event(const platform::log::EventRecord& e) override {
    std::string spans;
    for (std::size_t i = 0; i < e.span_count; ++i) {
      spans += '/';
      spans += e.spans[i].name;
      spans += e.spans[i].fields;
    }
    std::lock_guard g(mu);
    events.emplace_back(std::string(e.message), std::move(spans));
  }
};

// The address banned here is not the one that connects; it is there so that the ban count in the
// loop's span is 1 and not 0.
TEST(PeerSetListener, LoopAndHandshakeSpansCarryTheirFields) {
  InboundAdmission admission(25, 1, {});
  FakeListener listener;
  listener.queue.push_back(AcceptedConnection{listener_v4(7), -1});
  auto bans = std::make_shared<BannedIps>();
  (*bans)[IpAddr::of(listener_v4(9))] = platform::system_clock()->now();
  WatchSender<BanSnapshot> ban_tx{BanSnapshot(bans)};
  AcceptLoopContext ctx{
      .admission = &admission,
      .listener = &listener,
      .handshaker = [](AcceptedConnection, const PeerSocketAddr&,
                       std::unique_ptr<ConnectionSlot>) -> platform::Result<PeerServicePtr, ConnectionError> {
        // Logged from inside the handshaker, so the captured path shows which spans are open while
        // a handshake runs.
        platform::log::info("norla_network::tests", "handshaking");
        return PeerServicePtr(std::make_unique<ListenerNullService>());
      },
      .new_peers = std::make_shared<NewPeerChannel>(10),
      .bans = ban_tx.subscribe(),
      .network = norla_chain::parameters::Network::mainnet(),
      .clock = platform::system_clock(),
      .sleep = [](std::chrono::nanoseconds) {},
      .dravod_compat_peer_ips = {IpAddr::of(listener_v4(20)), IpAddr::of(PeerSocketAddr::v6({0x20, 0x01, 0x0d, 0xb8}, 1))},
      .listener_addr = PeerSocketAddr::v4(127, 0, 0, 1, 8233),
  };
  auto capture = std::make_shared<SpanCapture>();
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(capture);
  run_accept_loop(ctx);
  // The subscriber is global: detaching it keeps later logging out of the capture and lets events
  // be read below without the lock.
  platform::log::set_subscriber(nullptr);

  // Stays in place if the event was not captured, so the comparison fails with a readable value.
  std::string spans = "(not logged)";
  for (const auto& [message, path] : capture->events)
    if (message == "handshaking") spans = path;
  // The handshake span must sit under the loop's span. The listener's IP is redacted while its
  // port stays, and the peer's address is expected in the form redacted_addr gives.
  EXPECT_EQ(spans,
            "/accept_inbound_connections min_inbound_peer_connection_interval=1000ms"
            " bans_receiver=watch receiver (1 banned) dravod_compat_peer_ips=[198.51.100.20, [2001:db8::]]"
            " listener_addr=v4redacted:8233"
            "/accept_inbound_handshake network=" +
                std::string(network_label(ctx.network)) + " addr=" + redacted_addr(listener_v4(7)));
}

}  // namespace
}  // namespace norla_network::peer_set
