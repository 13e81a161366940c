// The inbound accept loop over a fake listener and a fake handshaker.
#include "norla_network/peer_set/inbound_listener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

#include "platform/metrics.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

struct FakeListener final : InboundListener {
  std::deque<platform::Result<AcceptedConnection, norla_chain::IoError>> queue;
  std::vector<PeerSocketAddr> closed;
  std::optional<platform::Result<AcceptedConnection, norla_chain::IoError>> accept() override {
    if (queue.empty()) return std::nullopt;
    auto r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
  void close(AcceptedConnection& c) override { closed.push_back(c.remote); }
};

struct NullService final : PeerService {
  Client::Poll poll_ready() override { return {}; }
  ResponseFuture call(NetworkRequest) override { return ResponseFuture::ready(NetworkResponse(rsp::Nil{})); }
  SharedConnectionInfo connection_info() const override { return nullptr; }
};

PeerSocketAddr v4(std::uint8_t d, std::uint16_t port = 40000) { return PeerSocketAddr::v4(198, 51, 100, d, port); }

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
  listener.queue.push_back(AcceptedConnection{v4(1), -1});
  listener.queue.push_back(AcceptedConnection{v4(1, 40001), -1});  // same IP within 119 s: refused
  listener.queue.push_back(AcceptedConnection{v4(1, 40002), -1});  // and again, logged no more than once
  listener.queue.push_back(AcceptedConnection{v4(2), -1});         // banned
  norla_chain::IoError emfile;
  emfile.os_code = EMFILE;
  listener.queue.push_back(platform::Result<AcceptedConnection, norla_chain::IoError>(platform::err(emfile)));
  listener.queue.push_back(AcceptedConnection{v4(3), -1});  // handshake times out
  auto bans = std::make_shared<BannedIps>();
  WatchSender<BanSnapshot> ban_tx{BanSnapshot(bans)};
  (*bans)[IpAddr::of(v4(2))] = system_clock()->now();

  std::vector<std::chrono::nanoseconds> pauses;
  AcceptLoopContext ctx{
      .admission = &admission,
      .listener = &listener,
      .handshaker = [](AcceptedConnection, const PeerSocketAddr& a,
                       std::unique_ptr<ConnectionSlot>) -> platform::Result<PeerServicePtr, ConnectionError> {
        if (a == v4(3)) return platform::err(ConnectionError(connection_error::DeadlineElapsed{}));
        return PeerServicePtr(std::make_unique<NullService>());
      },
      .new_peers = std::make_shared<NewPeerChannel>(10),
      .bans = ban_tx.subscribe(),
      .network = norla_chain::parameters::Network::mainnet(),
      .clock = system_clock(),
      .sleep = [&](std::chrono::nanoseconds d) { pauses.push_back(d); },
  };
  const auto banned0 = outcome("admission", "banned");
  const auto limited0 = outcome("admission", "capacity_or_rate_limited");
  const auto timeout0 = outcome("handshake", "timeout");
  const auto ok0 = outcome("handshake", "success");
  ::testing::internal::CaptureStderr();
  run_accept_loop(ctx);
  const std::string logged = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(listener.closed, (std::vector{v4(1, 40001), v4(1, 40002), v4(2)}));
  const std::string refusal = "its IP address already connected recently, at max_connections_per_ip";
  const auto first = logged.find(refusal);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find(refusal, first + 1), std::string::npos) << logged;
  EXPECT_NE(logged.find("max_connections_per_ip=1"), std::string::npos) << logged;
  EXPECT_EQ(outcome("admission", "banned"), banned0 + 1);
  EXPECT_EQ(outcome("admission", "capacity_or_rate_limited"), limited0 + 2);
  EXPECT_EQ(outcome("handshake", "timeout"), timeout0 + 1);
  EXPECT_EQ(outcome("handshake", "success"), ok0 + 1);
  // One second after each admission, 10 ms after a limit refusal or accept error, none after a ban.
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1s, 10ms, 10ms, 10ms, 1s}));
  bool ended = false;
  auto np = ctx.new_peers->try_recv(ended);
  ASSERT_TRUE(np);
  EXPECT_EQ(np->key, v4(1));
  EXPECT_FALSE(ctx.new_peers->try_recv(ended));
}

}  // namespace
}  // namespace norla_network::peer_set
