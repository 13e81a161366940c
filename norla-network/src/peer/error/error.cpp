/*
 * Builds peer errors, renders them as text, and keeps the first one that ends a connection. An
 * error is a kind plus at most one payload (text, a serialization error or a list of inventory
 * hashes), and the kind decides which payload the rendering code reads. There are three
 * renderings: a sentence for people, a short label, and a debug form built on the kind's name. The
 * error slot is separate from these: it guards one optional shared error with a mutex, and the
 * first writer wins.
 */
#include <cstdio>
#include "platform/debug_text.hpp"

#include "norla_network/peer/error.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

namespace {
// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& s) { return platform::debug_quoted(s); }
}  // namespace

const char* peer_error_kind_name(PeerError::Kind kind) noexcept {
  using K = PeerError::Kind;
  switch (kind) {
    case K::ConnectionClosed: return "ConnectionClosed";
    case K::ConnectionDropped: return "ConnectionDropped";
    case K::ClientDropped: return "ClientDropped";
    case K::ConnectionTaskExited: return "ConnectionTaskExited";
    case K::ClientCancelledHeartbeatTask: return "ClientCancelledHeartbeatTask";
    case K::HeartbeatTaskExited: return "HeartbeatTaskExited";
    case K::ConnectionSendTimeout: return "ConnectionSendTimeout";
    case K::ConnectionReceiveTimeout: return "ConnectionReceiveTimeout";
    case K::Serialization: return "Serialization";
    case K::DuplicateHandshake: return "DuplicateHandshake";
    case K::Overloaded: return "Overloaded";
    case K::NoReadyPeers: return "NoReadyPeers";
    case K::AdvertRequiresDedicatedService: return "AdvertRequiresDedicatedService";
    case K::InboundOnlyRequest: return "InboundOnlyRequest";
    case K::AdvertAuthorizationRevoked: return "AdvertAuthorizationRevoked";
    case K::InboundTimeout: return "InboundTimeout";
    case K::ServiceShutdown: return "ServiceShutdown";
    case K::NotFoundResponse: return "NotFoundResponse";
    case K::NotFoundRegistry: return "NotFoundRegistry";
  }
  // The switch lists its kinds without a default, so this is reached only by a value outside that
  // list.
  return "ConnectionClosed";
}

// The text is stored raw and is quoted only when rendered, so message() and debug() each escape it
// exactly once.
PeerError PeerError::heartbeat_task_exited(std::string message) {
  PeerError e(Kind::HeartbeatTaskExited);
  e.text_ = std::move(message);
  return e;
}
PeerError PeerError::serialization(norla_chain::SerializationError error) {
  PeerError e(Kind::Serialization);
  e.serialization_ = std::move(error);
  return e;
}
PeerError PeerError::not_found_response(std::vector<InventoryHash> items) {
  PeerError e(Kind::NotFoundResponse);
  e.items_ = std::move(items);
  return e;
}
PeerError PeerError::not_found_registry(std::vector<InventoryHash> items) {
  PeerError e(Kind::NotFoundRegistry);
  e.items_ = std::move(items);
  return e;
}

// Payload members are read only under the kind whose factory fills them. An error made from a bare
// kind such as NotFoundRegistry would print whatever the empty item list renders to.
std::string PeerError::message() const {
  switch (kind_) {
    case Kind::ConnectionClosed: return "Peer closed connection";
    case Kind::ConnectionDropped: return "Internal connection dropped";
    case Kind::ClientDropped: return "Internal client dropped";
    case Kind::ConnectionTaskExited: return "Internal peer connection task exited";
    case Kind::ClientCancelledHeartbeatTask: return "Internal client cancelled its heartbeat task";
    case Kind::HeartbeatTaskExited: return "Internal heartbeat task exited with message: " + quoted(text_);
    case Kind::ConnectionSendTimeout: return "Sending Client request timed out";
    case Kind::ConnectionReceiveTimeout: return "Receiving client response timed out";
    case Kind::Serialization: return "Serialization error: " + serialization_.message();
    case Kind::DuplicateHandshake: return "Remote peer sent handshake messages after handshake";
    case Kind::Overloaded: return "Internal services over capacity";
    case Kind::NoReadyPeers: return "No ready peers available";
    case Kind::AdvertRequiresDedicatedService: return "block adverts require the dedicated advertiser";
    case Kind::InboundOnlyRequest: return "request is only valid for inbound serving";
    case Kind::AdvertAuthorizationRevoked: return "peer authorization was revoked before advert delivery";
    case Kind::InboundTimeout: return "Internal services timed out";
    case Kind::ServiceShutdown: return "Internal services have failed or shutdown";
    case Kind::NotFoundResponse: return "Remote peer could not find any of the items: " + inventory_list_debug(items_);
    case Kind::NotFoundRegistry:
      return "All ready peers are registered as recently missing these items: " + inventory_list_debug(items_);
  }
  return {};
}

// Only serialization errors carry detail here; the other kinds give the bare name. Heartbeat text
// and inventory hashes are left out, so those labels do not vary with the payload.
std::string PeerError::kind_label() const {
  if (kind_ == Kind::Serialization) return "Serialization(" + serialization_.message() + ")";
  return peer_error_kind_name(kind_);
}

// Hands out a copy made under the lock, so the caller can go on using the result while other
// threads use the slot.
std::optional<SharedPeerError> ErrorSlot::try_get_error() const {
  platform::MutexLock lock(cell_->mu);
  return cell_->error;
}

// The check and the store share one lock, so two racing writers cannot both succeed. If A is
// stored first, a later call with B gets AlreadyErrored holding A and B is discarded; nullopt
// means the new error was stored. The method can be const because it writes through cell_ and
// leaves that pointer alone.
std::optional<AlreadyErrored> ErrorSlot::try_update_error(SharedPeerError e) const {
  platform::MutexLock lock(cell_->mu);
  if (cell_->error) return AlreadyErrored{*cell_->error};
  cell_->error = std::move(e);
  return std::nullopt;
}

// Wraps the payload in parentheses after the kind's name, so a heartbeat exit with the text stop
// gives HeartbeatTaskExited("stop"), while a kind without a payload gives its name alone.
std::string PeerError::debug() const {
  const std::string name = peer_error_kind_name(kind_);
  switch (kind_) {
    case Kind::HeartbeatTaskExited: return name + "(" + quoted(text_) + ")";
    case Kind::Serialization: return name + "(" + serialization_.debug() + ")";
    case Kind::NotFoundResponse:
    case Kind::NotFoundRegistry: return name + "(" + inventory_list_debug(items_) + ")";
    default: return name;
  }
}

}  // namespace norla_network
