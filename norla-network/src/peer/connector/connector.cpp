/*
 * Opens a TCP connection to a peer and runs the handshake over it, so a caller gets back the
 * address with a ready client, or an error wrapping whichever of the two steps failed. The
 * asynchronous entry point only moves this blocking sequence onto another thread.
 */
#include "norla_network/peer/connector.hpp"

#include "platform/log.hpp"

namespace norla_network {

std::string ConnectorError::message() const {
  if (const auto* io = std::get_if<norla_chain::IoError>(&error)) return io->message;
  return std::get<HandshakeFailure>(error).message();
}

platform::Result<std::pair<PeerSocketAddr, ClientPtr>, ConnectorError> Connector::connect(
    OutboundConnectorRequest request) const {
  const ConnectedAddr connected = ConnectedAddr::out(request.addr);
  const platform::log::Span span =
      platform::log::info_span("norla_network::peer::connector", "connector", {{"peer", connected.debug()}});
  const platform::log::SpanGuard entered = span.enter();
  auto stream = tcp_connect(request.addr);
  if (!stream.ok()) return platform::err(ConnectorError{std::move(stream).error()});
  // Reached only with an open stream; after a failed dial the connection tracker is dropped along
  // with the request.
  auto client = handshake_.handshake(HandshakeRequest{std::move(stream).value(), connected, std::move(request.connection_tracker)});
  if (!client.ok()) return platform::err(ConnectorError{std::move(client).error()});
  return std::pair<PeerSocketAddr, ClientPtr>(request.addr, std::move(client).value());
}

std::future<platform::Result<std::pair<PeerSocketAddr, ClientPtr>, ConnectorError>> Connector::call(
    OutboundConnectorRequest request) const {
  // Copying *this frees the task from the Connector's lifetime; destroying the returned future
  // blocks until the task ends.
  return std::async(std::launch::async, platform::log::in_current_span([self = *this, r = std::move(request)]() mutable {
                      return self.connect(std::move(r));
                    }));
}

}  // namespace norla_network
