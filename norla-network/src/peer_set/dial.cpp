/*
 * Builds a Dialer that opens a TCP stream and runs the handshake over it, turning the outcome into
 * a peer service or a ConnectionError.
 */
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
  return tcp_connect(addr, timeout);
}

Dialer bounded_outbound_dialer(Handshake handshake, std::chrono::nanoseconds timeout) {
  auto shared = std::make_shared<Handshake>(std::move(handshake));
  return [shared, timeout](const PeerSocketAddr& addr,
                           std::unique_ptr<ConnectionSlot> slot) -> platform::Result<PeerServicePtr, ConnectionError> {
    // Connect and handshake share this deadline: with a timeout of 3 s and a connect that took 2
    // s, the handshake has 1 s left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto stream = tcp_connect_within(addr, timeout);
    if (!stream.ok()) {
      // A connect that ran out of time gives the same error as a handshake that did.
      if (is_deadline_elapsed(stream.error())) return platform::err(ConnectionError(connection_error::ServiceTimeout{}));
      return platform::err(ConnectionError(std::move(stream).error()));
    }
    SharedPeerStream s = std::move(stream).value();
    // The request gets a copy of s, so the stream can still be closed here after a timeout.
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
