#include "norla_network/peer_set/dial.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

namespace norla_network::peer_set {

platform::Result<SharedPeerStream, IoError> tcp_connect_within(const PeerSocketAddr& addr,
                                                               std::chrono::nanoseconds timeout) {
  sockaddr_storage ss{};
  socklen_t len;
  if (addr.is_v6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(addr.port);
    std::memcpy(&s6->sin6_addr, addr.ip.data(), 16);
    len = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(addr.port);
    std::memcpy(&s4->sin_addr, addr.ip.data(), 4);
    len = sizeof(sockaddr_in);
  }
  const int fd = ::socket(addr.is_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::err(IoError::from_errno(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 && errno != EINPROGRESS) {
    const int e = errno;
    ::close(fd);
    return platform::err(IoError::from_errno(e));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fd);
      return platform::err(deadline_elapsed_error());
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) break;
    if (n < 0 && errno != EINTR) {
      const int e = errno;
      ::close(fd);
      return platform::err(IoError::from_errno(e));
    }
  }
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0) so_error = errno;
  if (so_error != 0) {
    ::close(fd);
    return platform::err(IoError::from_errno(so_error));
  }
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // best effort
  return tcp_stream_from_fd(fd);
}

Dialer bounded_outbound_dialer(Handshake handshake, std::chrono::nanoseconds timeout) {
  auto shared = std::make_shared<Handshake>(std::move(handshake));
  return [shared, timeout](const PeerSocketAddr& addr,
                           std::unique_ptr<ConnectionSlot> slot) -> platform::Result<PeerServicePtr, ConnectionError> {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto stream = tcp_connect_within(addr, timeout);
    if (!stream.ok()) {
      if (is_deadline_elapsed(stream.error())) return platform::err(ConnectionError(connection_error::ServiceTimeout{}));
      return platform::err(ConnectionError(std::move(stream).error()));
    }
    SharedPeerStream s = std::move(stream).value();
    auto fut = shared->call(HandshakeRequest{s, ConnectedAddr::out(addr), std::move(slot)});
    if (fut.wait_until(deadline) != std::future_status::ready) {
      s->close();  // ends the handshake's reads and writes, so the attempt's thread finishes at once
      return platform::err(ConnectionError(connection_error::ServiceTimeout{}));
    }
    auto r = fut.get();
    if (!r.ok()) return platform::err(connection_error_of(r.error()));
    return client_peer_service(std::move(r).value());
  };
}

}  // namespace norla_network::peer_set
