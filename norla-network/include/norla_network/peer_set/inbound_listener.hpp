#pragma once
// The inbound accept loop: every accepted connection is judged by the inbound admission (bans, limits,
// sidecar reservation, per-group rate), admitted ones get a handshake on their own task, and at most one
// connection is admitted per second.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "norla_network/peer_set/crawler.hpp"
#include "norla_network/peer_set/inbound_admission.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds INBOUND_HANDSHAKE_TIMEOUT{3};

struct AcceptedConnection {
  PeerSocketAddr remote;
  int fd = -1;  // owned: closed by whoever drops the connection
};

// The listening socket as the loop sees it.
class InboundListener {
 public:
  virtual ~InboundListener() = default;
  // The next connection or an accept error; none once the listener is closed (the loop then ends).
  virtual std::optional<platform::Result<AcceptedConnection, norla_chain::IoError>> accept() = 0;
  // Refuses a connection (closes it).
  virtual void close(AcceptedConnection& c) = 0;
};

// Runs one inbound handshake within its time limit, for the connection's canonical address.
using InboundHandshaker = std::function<platform::Result<PeerServicePtr, ConnectionError>(
    AcceptedConnection connection, const PeerSocketAddr& canonical_addr, std::unique_ptr<ConnectionSlot> slot)>;

struct AcceptLoopContext {
  InboundAdmission* admission = nullptr;
  InboundListener* listener = nullptr;
  InboundHandshaker handshaker;
  std::shared_ptr<NewPeerChannel> new_peers;
  WatchReceiver<BanSnapshot> bans;
  norla_chain::parameters::Network network;
  std::shared_ptr<const platform::Clock> clock;
  SleepFor sleep;  // the pauses after admissions and refusals
  // Shown on the loop's span only: admission already holds the sidecar IPs.
  std::vector<IpAddr> dravod_compat_peer_ips;
  std::optional<PeerSocketAddr> listener_addr;
};

// Runs until the listener closes; running handshakes are joined before it returns.
void run_accept_loop(AcceptLoopContext ctx);

}  // namespace norla_network::peer_set
