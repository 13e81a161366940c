/*
 * Opens the node's listening TCP socket, waits for inbound connections on it and runs a
 * time-limited handshake on an accepted one. open_listener binds the configured address and
 * returns a listener together with the address the kernel reports. The listener's accept then
 * gives out raw descriptors with the remote address. A descriptor belongs to whoever holds the
 * AcceptedConnection until it is closed or the function built by tcp_inbound_handshaker passes it
 * to a stream. closed_ is the state that ends the accept loop.
 */
#include "norla_network/peer_set/tcp_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "norla_network/address_checks.hpp"
#include "platform/log.hpp"
#include "peer/runtime/sockaddr.hpp"
#include "peer_set/log_targets.hpp"

namespace norla_network::peer_set {

namespace {
// Longest single wait inside accept, in milliseconds. A raised closed_ flag is noticed within
// about this time even when no peer connects.
constexpr int kAcceptSliceMs = 20;

// Ports arrive in network byte order and are swapped here, while address bytes are copied as they
// stand. A family other than AF_INET6 is read as IPv4, so callers must pass a structure filled in
// for an IP socket.
PeerSocketAddr addr_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    std::array<std::uint8_t, 16> ip{};
    std::memcpy(ip.data(), &s6->sin6_addr, 16);
    return PeerSocketAddr::v6(ip, ntohs(s6->sin6_port));
  }
  const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
  std::uint8_t b[4];
  std::memcpy(b, &s4->sin_addr, 4);
  return PeerSocketAddr::v4(b[0], b[1], b[2], b[3], ntohs(s4->sin_port));
}

}  // namespace

TcpInboundListener::~TcpInboundListener() { close_socket(); }

// Can run more than once, since the destructor calls it too. Resetting fd_ to -1 keeps a later
// call from closing a descriptor number that the process may have reused by then.
void TcpInboundListener::close_socket() {
  closed_.store(true);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Has three outcomes: a connection, an I/O error, or nullopt once the listener has been closed.
// Callers must treat nullopt as the end of the loop, not as a failure.
std::optional<platform::Result<AcceptedConnection, norla_chain::IoError>> TcpInboundListener::accept() {
  while (!closed_.load()) {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, kAcceptSliceMs);
    if (n < 0 && errno != EINTR) return platform::Result<AcceptedConnection, norla_chain::IoError>(
        platform::err(norla_chain::IoError::from_errno(errno)));
    // Zero means the slice ran out and a negative value here means a signal interrupted the wait.
    // Both go back to the closed_ test.
    if (n <= 0) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Linux does not pass the listening socket's non-blocking mode on to accepted sockets, so the
    // flags are given again here.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // A pending connection can vanish between poll and accept4. The non-blocking listener then
      // reports EAGAIN instead of hanging, and the loop waits again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return platform::Result<AcceptedConnection, norla_chain::IoError>(
          platform::err(norla_chain::IoError::from_errno(errno)));
    }
    return platform::Result<AcceptedConnection, norla_chain::IoError>(AcceptedConnection{addr_of(ss), fd});
  }
  return std::nullopt;
}

void TcpInboundListener::close(AcceptedConnection& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

platform::Result<OpenedListener, ListenerError> open_listener(const Config& config) {
  const platform::log::Span span = platform::log::info_span(kInitializeTarget, "open_listener", {{"addr", config.listen_addr.to_string()}});
  const platform::log::SpanGuard entered = span.enter();
  const PeerSocketAddr& addr = config.listen_addr;
  const std::string shown = addr.to_string();
  // An unexpected port only produces a warning; opening goes on with the configured address.
  if (auto e = check_peer_port(addr, config.network)) {
    const std::string net = config.network.display_name();
    platform::log::warn(kInitializeTarget, "We are configured with address " + shown + " on " + net +
                                     ", but it could cause network issues. The default port for " + net + " is " +
                                     std::to_string(config.network.is_mainnet() ? 8233 : 18233) +
                                     ". Error: " + std::string(*e));
  }
  platform::log::info(kInitializeTarget, "Trying to open Dravo protocol endpoint at " + shown + "...");
  // Takes the error code as an argument because a later call such as close may overwrite errno.
  auto failed = [&](int code) {
    return platform::err(ListenerError{"Opening Dravo network protocol listener " + shown + " failed: " +
                                       norla_chain::IoError::from_errno(code).message +
                                       ". Hint: Check if another norlad or dravod process is running. Try changing "
                                       "the network listen_addr in the Norla config."});
  };
  sockaddr_storage ss;
  const socklen_t len = to_sockaddr(addr, ss);
  const int fd = ::socket(addr.is_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(errno);
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // listen runs only if bind succeeded, so errno describes whichever of the two failed. It is
  // saved before the descriptor is closed.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(fd, 128) < 0) {
    const int e = errno;
    ::close(fd);
    return failed(e);
  }
  // The bound address is asked back from the kernel because a configured port of 0 makes it choose
  // a free one. Callers need the real port.
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) < 0) {
    const int e = errno;
    ::close(fd);
    return platform::err(ListenerError{"unexpected missing local addr for open listener: " +
                                       norla_chain::IoError::from_errno(e).message});
  }
  OpenedListener out{std::make_shared<TcpInboundListener>(fd), addr_of(local)};
  platform::log::info(kInitializeTarget, "Opened Dravo protocol endpoint at " + out.local_addr.to_string());
  return out;
}

InboundHandshaker tcp_inbound_handshaker(Handshake handshake, std::chrono::nanoseconds timeout) {
  // Copies of the returned function share this one handshake object.
  auto shared = std::make_shared<Handshake>(std::move(handshake));
  return [shared, timeout](AcceptedConnection conn, const PeerSocketAddr& addr,
                           std::unique_ptr<ConnectionSlot> slot) -> platform::Result<PeerServicePtr, ConnectionError> {
    const int one = 1;
    (void)::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // best effort
    SharedPeerStream stream = tcp_stream_from_fd(conn.fd);
    conn.fd = -1;  // the stream owns it now
    auto fut = shared->call(HandshakeRequest{stream, ConnectedAddr::in(addr), std::move(slot)});
    // Blocks the calling thread for at most the timeout. The connection slot has already moved
    // into the request, so on timeout only the stream is left to close here.
    if (fut.wait_for(timeout) != std::future_status::ready) {
      stream->close();  // ends the handshake's reads and writes
      return platform::err(ConnectionError(connection_error::ServiceTimeout{}));
    }
    auto r = fut.get();
    if (!r.ok()) return platform::err(connection_error_of(r.error()));
    return client_peer_service(std::move(r).value());
  };
}

}  // namespace norla_network::peer_set
