#pragma once
// Opens one outbound peer connection: TCP connect (no-delay), then the handshake.
#include <future>
#include <string>
#include <utility>
#include <variant>

#include "norla_network/peer/handshake.hpp"

namespace norla_network {

struct OutboundConnectorRequest {
  PeerSocketAddr addr;
  ConnectionTrackerPtr connection_tracker;
};

// The connect error as the system reports it, or the handshake's failure.
struct ConnectorError {
  std::variant<norla_chain::IoError, HandshakeFailure> error;
  std::string message() const;
};

class Connector {
 public:
  explicit Connector(Handshake handshake) : handshake_(std::move(handshake)) {}
  // Blocking; no time-out of its own beyond the handshake's: the caller bounds the attempt. The address in
  // the answer is the requested one, unchanged.
  [[nodiscard]] platform::Result<std::pair<PeerSocketAddr, ClientPtr>, ConnectorError> connect(
      OutboundConnectorRequest request) const;
  std::future<platform::Result<std::pair<PeerSocketAddr, ClientPtr>, ConnectorError>> call(
      OutboundConnectorRequest request) const;

 private:
  Handshake handshake_;
};

}  // namespace norla_network
