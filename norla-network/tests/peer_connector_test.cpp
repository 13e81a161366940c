/*
 * Exercises the outbound connector over real loopback TCP, once against a listener that answers
 * and once against a port that has just been closed. In the first case the test itself plays the
 * remote peer: the connector's call proceeds as a future while the test accepts the socket and
 * trades version and verack, and the result is collected only after that. The node's shared
 * counters then show what became of the tracker handed over with each request.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "norla_network/peer/connector.hpp"
#include "peer_test_fixture.hpp"

using namespace peer_test;

namespace {

// A loopback listener on an ephemeral port.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    // The bind asked for port 0, so the kernel picked one; the real number is known only by
    // reading the bound address back.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  SharedPeerStream accept() { return tcp_stream_from_fd(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)); }
};

}  // namespace

TEST(PeerConnector, ConnectsAndHandshakesOverTcp) {
  Node node;
  Listener l;
  Connector connector(node.handshake());
  const auto target = PeerSocketAddr::v4(127, 0, 0, 1, l.port);
  auto fut = connector.call(OutboundConnectorRequest{target, std::make_unique<Tracker>(node.counts)});
  // Blocks until the connector's dial arrives, so the call has to be started before this line.
  Remote remote(l.accept(), node.config.network);
  ASSERT_TRUE(remote.expect<msg::Version>().has_value());
  remote.send(Message(msg::Version{remote_version()}));
  remote.send(Message(msg::Verack{}));
  auto r = fut.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().first, target);
  EXPECT_EQ(r.value().second->connection_info()->connected_addr, ConnectedAddr::out(target));
  EXPECT_EQ(node.counts->established, 1);

  ASSERT_TRUE(poll_until_done(*r.value().second).ready());
  auto ping = r.value().second->call(req::Ping{3});
  auto p = remote.expect<msg::Ping>();
  ASSERT_TRUE(p.has_value());
  remote.send(Message(msg::Pong{p->nonce}));
  EXPECT_TRUE(wait(ping).ok());
}

TEST(PeerConnector, RefusedConnectionReleasesTheTracker) {
  Node node;
  std::uint16_t port;
  {
    // Closing at the end of the block leaves just the number, with nothing listening behind it.
    Listener l;  // a port that was just free
    port = l.port;
  }
  Connector connector(node.handshake());
  auto r = connector.connect(OutboundConnectorRequest{PeerSocketAddr::v4(127, 0, 0, 1, port), std::make_unique<Tracker>(node.counts)});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("os error"), std::string::npos) << r.error().message();
  EXPECT_EQ(node.counts->closed, 1);
  EXPECT_EQ(node.counts->established, 0);
}
