#pragma once
// PeerError: how a request to a peer, a connection task or the ready-peer service ends.
#include <cstdint>
#include <string>
#include <vector>

#include "norla_chain/serialization/error.hpp"
#include "norla_network/protocol/external/inventory.hpp"

namespace norla_network {

class PeerError {
 public:
  // In this order (also the order of the debug names).
  enum class Kind : std::uint8_t {
    ConnectionClosed,
    ConnectionDropped,
    ClientDropped,
    ConnectionTaskExited,
    ClientCancelledHeartbeatTask,
    HeartbeatTaskExited,
    ConnectionSendTimeout,
    ConnectionReceiveTimeout,
    Serialization,
    DuplicateHandshake,
    Overloaded,
    NoReadyPeers,
    AdvertRequiresDedicatedService,
    InboundOnlyRequest,
    AdvertAuthorizationRevoked,
    InboundTimeout,
    ServiceShutdown,
    NotFoundResponse,
    NotFoundRegistry,
  };

  // A kind that carries nothing (a carrying kind built this way carries an empty value).
  explicit PeerError(Kind kind) : kind_(kind) {}
  static PeerError heartbeat_task_exited(std::string message);
  static PeerError serialization(norla_chain::SerializationError error);
  static PeerError not_found_response(std::vector<InventoryHash> items);
  static PeerError not_found_registry(std::vector<InventoryHash> items);

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  const std::vector<InventoryHash>& items() const noexcept { return items_; }
  const norla_chain::SerializationError& serialization_error() const noexcept { return serialization_; }

  std::string message() const;
  // The kind name, with the carried value in parentheses for the four carrying kinds.
  std::string debug() const;

 private:
  Kind kind_;
  std::string text_;
  norla_chain::SerializationError serialization_;
  std::vector<InventoryHash> items_;
};

const char* peer_error_kind_name(PeerError::Kind kind) noexcept;

}  // namespace norla_network
