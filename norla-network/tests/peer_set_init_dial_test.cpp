// The bounded outbound connector: refused, unanswered and silent peers end the attempt with an error in time.
#include "norla_network/peer_set/dial.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "peer_test_fixture.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

// Dials real loopback sockets that refuse, ignore or garble the connection, and checks that the
// attempt ends in an error. A Listener takes a port chosen by the kernel, and the tests reach it
// through tcp_connect_within or a dialer from bounded_outbound_dialer. The dialer tests also hand
// over a slot from an OpenConnectionCounter and expect the count back at zero once the attempt has
// failed.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    // The socket was bound to port 0, so the real port is known only after getsockname reads it
    // back, in network byte order.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  PeerSocketAddr addr() const { return PeerSocketAddr::v4(127, 0, 0, 1, port); }
};

TEST(PeerSetInitDial, RefusedAndUnansweredConnectsFail) {
  std::uint16_t closed_port;
  {
    // The destructor closes the socket at the end of this block, which leaves a known port with no
    // listener behind it.
    Listener gone(1);
    closed_port = gone.port;
  }
  auto refused = tcp_connect_within(PeerSocketAddr::v4(127, 0, 0, 1, closed_port), 2s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().os_code, ECONNREFUSED);

  // A listener that never accepts: once its queue is full the kernel drops further SYNs, so later connects
  // hang until their deadline.
  Listener full(0);
  // Holding the accepted streams keeps their connections open while the loop fills the queue.
  std::vector<SharedPeerStream> queued;
  bool timed_out = false;
  for (int i = 0; i < 16 && !timed_out; ++i) {
    auto r = tcp_connect_within(full.addr(), 200ms);
    if (r.ok()) {
      queued.push_back(std::move(r).value());
      continue;
    }
    EXPECT_TRUE(is_deadline_elapsed(r.error())) << r.error().message;
    timed_out = true;
  }
  if (!timed_out) GTEST_SKIP() << "this kernel completes connections to a full listen queue";
}

TEST(PeerSetInitDial, ASilentPeerEndsTheAttemptWithTheTimeLimitAndItsConnectionIsClosed) {
  peer_test::Node node;
  Listener silent(4);
  // The kernel completes the TCP connect from the backlog without an accept, so the 300ms run out
  // while the node waits for a handshake answer.
  Dialer dial = bounded_outbound_dialer(node.handshake(), 300ms);
  OpenConnectionCounter counter(4, "Outbound Connections");
  auto r = dial(silent.addr(), counter.start_tracking());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<connection_error::ServiceTimeout>(r.error()));
  EXPECT_EQ(counter.refresh_count(), 0u);  // the attempt's slot went with it

  // The node closed its end: the accepted socket reads the version message, then the end of the stream.
  const int fd = ::accept(silent.fd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  SharedPeerStream s = tcp_stream_from_fd(fd);
  std::array<std::uint8_t, 4096> buf{};
  bool ended = false;
  // Up to 100 reads of 100ms give about 10s. A read of 0 bytes is the end of the stream; an
  // elapsed deadline means try again, and another error, such as a reset, also counts as closed.
  for (int i = 0; i < 100 && !ended; ++i) {
    auto n = s->read_some(buf, std::chrono::steady_clock::now() + 100ms);
    ended = n.ok() ? n.value() == 0 : !is_deadline_elapsed(n.error());
  }
  EXPECT_TRUE(ended);
}

TEST(PeerSetInitDial, APeerAnsweringJunkFailsTheAttempt) {
  peer_test::Node node;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
  };
  const auto magic = Codec(node.config.network).magic();
  std::vector<std::uint8_t> huge(magic.begin(), magic.end());
  // The seven letters and five zeros fill the 12-byte command. The little-endian length that
  // follows is 0x7fffffff, or 2147483647 bytes, and no body is sent.
  const std::uint8_t rest[] = {'v', 'e', 'r', 's', 'i', 'o', 'n', 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0};
  huge.insert(huge.end(), std::begin(rest), std::end(rest));
  const std::vector<Case> cases = {
      {"random bytes", std::vector<std::uint8_t>(300, 0x5a)},
      {"a version header that claims a huge body", huge},
      {"closes at once", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener peer(4);
    std::thread server([&] {
      const int fd = ::accept(peer.fd, nullptr, nullptr);
      if (fd < 0) return;
      if (!c.reply.empty()) (void)::write(fd, c.reply.data(), c.reply.size());
      ::shutdown(fd, SHUT_WR);
      // Only the write side is shut, so the node sees the end of the reply while this thread goes
      // on reading. The loop ends when the node closes its end, so the join below depends on that
      // too.
      std::array<std::uint8_t, 512> sink{};
      while (::read(fd, sink.data(), sink.size()) > 0) {
      }
      ::close(fd);
    });
    OpenConnectionCounter counter(4, "Outbound Connections");
    auto r = bounded_outbound_dialer(node.handshake(), 2s)(peer.addr(), counter.start_tracking());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(counter.refresh_count(), 0u);
    server.join();
  }
}

}  // namespace
}  // namespace norla_network::peer_set
