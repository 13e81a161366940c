#pragma once
// PeerError: how a request to a peer, a connection task or the ready-peer service ends.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/serialization/error.hpp"
#include "norla_network/protocol/external/inventory.hpp"
#include "platform/thread_annotations.hpp"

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
  // The short label: the kind name, or "Serialization(<inner display text>)".
  std::string kind_label() const;

 private:
  Kind kind_;
  std::string text_;
  norla_chain::SerializationError serialization_;
  std::vector<InventoryHash> items_;
};

const char* peer_error_kind_name(PeerError::Kind kind) noexcept;

// One PeerError shared by every requester of a connection. Cloning shares the value; it displays exactly as
// the error it holds.
class SharedPeerError {
 public:
  // Status<SharedPeerError> needs a default; it is never observed as a real error.
  SharedPeerError() : SharedPeerError(PeerError(PeerError::Kind::ConnectionDropped)) {}
  SharedPeerError(PeerError e) : inner_(std::make_shared<const PeerError>(std::move(e))) {}  // NOLINT
  SharedPeerError(norla_chain::SerializationError e)  // NOLINT: a read error becomes Serialization
      : SharedPeerError(PeerError::serialization(std::move(e))) {}

  const PeerError& inner() const noexcept { return *inner_; }
  PeerError::Kind kind() const noexcept { return inner_->kind(); }
  std::string message() const { return inner_->message(); }
  // SharedPeerError(<PeerError debug>)
  std::string debug() const { return "SharedPeerError(" + inner_->debug() + ")"; }
  // Both refer to one stored value (a clone of the other).
  bool same_as(const SharedPeerError& o) const noexcept { return inner_ == o.inner_; }

 private:
  std::shared_ptr<const PeerError> inner_;
};

struct AlreadyErrored {
  SharedPeerError stored_error;
};

// A connection's first error, shared by the connection task and the client. Clones refer to one value.
class ErrorSlot {
 public:
  ErrorSlot() : cell_(std::make_shared<Cell>()) {}
  std::optional<SharedPeerError> try_get_error() const;
  // Stores the error when the slot is empty; otherwise keeps the stored one and hands it back.
  [[nodiscard]] std::optional<AlreadyErrored> try_update_error(SharedPeerError e) const;

 private:
  struct Cell {
    platform::Mutex mu;
    std::optional<SharedPeerError> error GUARDED_BY(mu);
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace norla_network
