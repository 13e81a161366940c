#pragma once
// Counters of peer connection attempts and their outcomes, by network, direction and address family, and for
// outcomes by the stage at which the attempt ended. No peer address or peer text becomes a label.
#include <string>
#include <string_view>
#include <variant>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/peer/connection_metrics.hpp"
#include "norla_network/peer/connector.hpp"
#include "norla_network/peer/handshake.hpp"

namespace norla_network {

enum class ConnectionDirection : std::uint8_t { Inbound, Outbound };
std::string_view direction_label(ConnectionDirection d) noexcept;
// "ipv4" or "ipv6"; callers pass canonical addresses, so a mapped IPv4 address counts as IPv4.
std::string_view address_family_label(const PeerSocketAddr& addr) noexcept;

// How an attempt that passed admission ended, when it failed.
namespace connection_error {
// The connection service's overall time limit ("request timed out").
struct ServiceTimeout {};
// A runtime timer's limit ("deadline has elapsed").
struct DeadlineElapsed {};
struct Other {
  std::string message;
};
}  // namespace connection_error
using ConnectionError = std::variant<connection_error::ServiceTimeout, connection_error::DeadlineElapsed,
                                     norla_chain::IoError, HandshakeError, connection_error::Other>;
// The connector's and the handshake's failures in that form (a handshake time-out is DeadlineElapsed).
ConnectionError connection_error_of(const ConnectorError& e);
ConnectionError connection_error_of(const HandshakeFailure& e);
// The error as log lines show it.
std::string connection_error_text(const ConnectionError& e);
// Its debug form: a time-out is `Elapsed(())`, a handshake error its variant with the payload.
std::string connection_error_debug(const ConnectionError& e);

struct StageOutcome {
  std::string stage;
  std::string outcome;
  friend bool operator==(const StageOutcome&, const StageOutcome&) = default;
};
// The labels an outcome is counted under; no error is a successful handshake.
StageOutcome classify_connection_outcome(ConnectionDirection direction, const ConnectionError* error);

void record_connection_attempt(const norla_chain::parameters::Network& network, ConnectionDirection direction,
                               const PeerSocketAddr& addr);
// An inbound connection refused before its handshake: outcome "banned" or "capacity_or_rate_limited".
void record_admission_rejection(const norla_chain::parameters::Network& network, const PeerSocketAddr& addr,
                                std::string_view outcome);
void record_connection_outcome(const norla_chain::parameters::Network& network, ConnectionDirection direction,
                               const PeerSocketAddr& addr, const ConnectionError* error);

}  // namespace norla_network
