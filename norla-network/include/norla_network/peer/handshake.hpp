#pragma once
// The handshake service: turns a connected stream into a live peer connection (version negotiation under a
// three-second limit, codec settings, the connection and heartbeat tasks) and returns its Client.
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "norla_network/address_book_updater.hpp"
#include "norla_network/config.hpp"
#include "norla_network/constants.hpp"
#include "norla_network/peer/client.hpp"
#include "norla_network/peer/framed.hpp"
#include "norla_network/peer/inbound.hpp"
#include "platform/error_kinds.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{3};
// The body limit while the version messages are exchanged.
inline constexpr std::uint64_t HANDSHAKE_MAX_LEN = 1024;
// A best tip older than this makes the node lagging.
inline constexpr std::chrono::seconds TIP_AGE_LIMIT{75'000};
inline constexpr std::int64_t TIMESTAMP_GRANULARITY_SECONDS = 300;

class HandshakeError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedMessage,
    RemoteNonceReuse,
    LocalDuplicateNonce,
    ConnectionClosed,
    Io,
    Serialization,
    ObsoleteVersion,
    MissingRequiredServices,
    Timeout,
  };
  explicit HandshakeError(Kind k) : kind_(k) {}
  static HandshakeError unexpected_message(const Message& m);
  static HandshakeError io(norla_chain::IoError e);
  static HandshakeError serialization(norla_chain::SerializationError e);
  static HandshakeError obsolete_version(Version v);
  static HandshakeError missing_required_services(PeerServices s);

  Kind kind() const noexcept { return kind_; }
  const norla_chain::SerializationError& serialization_error() const noexcept { return serialization_; }
  Version version() const noexcept { return version_; }
  PeerServices services() const noexcept { return services_; }
  std::string message() const;
  // The variant name with its payload, as a debug form shows it ("ObsoleteVersion(Version(170002))").
  std::string debug() const;
  // The version outcome label ("self_connection", "connection_reset", "protocol_parse_error", ...).
  std::string outcome_label() const;
  // The failure counter's reason ("nonce_reuse", "serialization", ...).
  std::string_view failure_reason() const noexcept;

 private:
  Kind kind_;
  std::string unexpected_;  // the unexpected message's Debug form
  norla_chain::IoError io_;
  norla_chain::SerializationError serialization_;
  Version version_ = 0;
  PeerServices services_;
};

// How a handshake call ends without a Client: a negotiation error, or the three-second limit.
struct HandshakeFailure {
  std::optional<HandshakeError> error;  // none: timed out ("deadline has elapsed")
  bool timed_out() const noexcept { return !error.has_value(); }
  std::string message() const { return error ? error->message() : "deadline has elapsed"; }
};

// The nonces of the node's own recent version messages, shared by every handshake, oldest first.
class NonceSet {
 public:
  // False (nothing changed) when the nonce is already present; otherwise inserts it and evicts the oldest
  // while more than `limit` are held.
  bool insert(Nonce n, std::size_t limit);
  bool contains(Nonce n) const;
  std::size_t size() const;

 private:
  mutable platform::Mutex mu_;
  std::deque<Nonce> order_ GUARDED_BY(mu_);
  std::unordered_set<Nonce> set_ GUARDED_BY(mu_);
};

struct NegotiationSettings {
  const Config* config = nullptr;
  NonceSet* nonces = nullptr;
  std::string user_agent;
  PeerServices our_services;
  bool relay = false;
  MinimumVersionTracker* minimum_peer_version = nullptr;
  const LatestChainTip* chain_tip = nullptr;
  const platform::Clock* clock = nullptr;
  std::optional<Instant> deadline;
};

// The version exchange over a freshly framed stream; the codec's settings are left unchanged.
[[nodiscard]] platform::Result<ConnectionInfo, HandshakeFailure> negotiate_version(FramedStream& stream,
                                                                                   const ConnectedAddr& addr,
                                                                                   const NegotiationSettings& s);

// The services this node advertises on `config`'s network.
PeerServices advertised_services(const Config& config, PeerServices our_services);
// The version message this node sends (before its nonce is drawn; `nonce` given).
VersionMessage build_version_message(const ConnectedAddr& addr, const Config& config, PeerServices our_services,
                                     const std::string& user_agent, bool relay, std::optional<norla_chain::block::Height> tip,
                                     norla_chain::DateTime now, Nonce nonce);

struct HandshakeRequest {
  SharedPeerStream data_stream;
  ConnectedAddr connected_addr = ConnectedAddr::isolated();
  ConnectionTrackerPtr connection_tracker;
};

using BanListReceiver = WatchReceiver<BanSnapshot>;

class Handshake {
 public:
  // Runs one handshake on the calling thread, bounded by HANDSHAKE_TIMEOUT.
  [[nodiscard]] platform::Result<ClientPtr, HandshakeFailure> handshake(HandshakeRequest request) const;
  // The same on a thread of its own.
  std::future<platform::Result<ClientPtr, HandshakeFailure>> call(HandshakeRequest request) const;
  const Config& config() const;

 private:
  friend class HandshakeBuilder;
  struct Inner;
  std::shared_ptr<const Inner> inner_;
};

// What a handshake builder still lacks.
namespace handshake_build_error {
struct MissingConfig {
  static constexpr std::string_view kName = "MissingConfig";
  std::string message() const { return "did not specify config"; }
};
struct MissingInbound {
  static constexpr std::string_view kName = "MissingInbound";
  std::string message() const { return "did not specify inbound service"; }
};
}  // namespace handshake_build_error

using HandshakeBuildError =
    platform::ErrorKinds<handshake_build_error::MissingConfig, handshake_build_error::MissingInbound>;

class HandshakeBuilder {
 public:
  HandshakeBuilder& config(Config c);
  HandshakeBuilder& inbound_service(SharedInboundService s);
  HandshakeBuilder& address_book_updater(ChangeSender s);
  HandshakeBuilder& inv_collector(InventorySender s);
  HandshakeBuilder& our_services(PeerServices s);
  HandshakeBuilder& user_agent(std::string s);
  HandshakeBuilder& relay(bool r);
  HandshakeBuilder& latest_chain_tip(LatestChainTip t);
  HandshakeBuilder& ban_list(BanListReceiver r);
  // Tests substitute a manual clock.
  HandshakeBuilder& clock(std::shared_ptr<const platform::Clock> c);
  // A missing config is reported before a missing inbound service.
  [[nodiscard]] platform::Result<Handshake, HandshakeBuildError> build();

 private:
  std::optional<Config> config_;
  SharedInboundService inbound_;
  std::optional<ChangeSender> book_;
  std::optional<InventorySender> inv_;
  PeerServices services_;
  std::string user_agent_;
  bool relay_ = false;
  LatestChainTip tip_;
  std::optional<BanListReceiver> bans_;
  std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace norla_network
