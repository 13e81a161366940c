/*
 * Counts peer connection attempts and how they end, and renders connection errors as text. The
 * connector's and the handshake's failure types are folded into one ConnectionError by
 * connection_error_of, and classify_connection_outcome maps that to a stage and an outcome label
 * for the counter. Refused inbound connections skip that mapping and are counted under the
 * admission stage. Nothing is stored here; the counts go straight to increment_counter.
 */
#include "norla_network/connection_metrics.hpp"

#include "platform/metrics.hpp"
#include "overload.hpp"

namespace norla_network {

namespace {
constexpr std::string_view kAttempts = "dravo.net.connection.attempts.total";
constexpr std::string_view kOutcomes = "dravo.net.connection.outcomes.total";


// Three kinds count as stage "version"; a kind added later falls to "handshake" unless it is
// listed here.
std::string_view handshake_stage(HandshakeError::Kind k) noexcept {
  using K = HandshakeError::Kind;
  switch (k) {
    case K::RemoteNonceReuse:
    case K::ObsoleteVersion:
    case K::MissingRequiredServices: return "version";
    default: return "handshake";
  }
}

void count_outcome(const norla_chain::parameters::Network& network, std::string_view direction,
                   const PeerSocketAddr& addr, std::string_view stage, std::string_view outcome) {
  platform::metrics::increment_counter(kOutcomes, {{"network", network_label(network)},
                                                   {"direction", direction},
                                                   {"address_family", address_family_label(addr)},
                                                   {"stage", stage},
                                                   {"outcome", outcome}});
}
}  // namespace

std::string_view direction_label(ConnectionDirection d) noexcept {
  return d == ConnectionDirection::Inbound ? "inbound" : "outbound";
}

std::string_view address_family_label(const PeerSocketAddr& addr) noexcept { return addr.is_v6 ? "ipv6" : "ipv4"; }

// The timeout test comes first since the last line dereferences e.error unchecked: a failure that
// did not time out must carry an error.
ConnectionError connection_error_of(const HandshakeFailure& e) {
  if (e.timed_out()) return connection_error::DeadlineElapsed{};
  return *e.error;
}

ConnectionError connection_error_of(const ConnectorError& e) {
  return std::visit(Overload{[](const norla_chain::IoError& io) -> ConnectionError { return io; },
                             [](const HandshakeFailure& h) -> ConnectionError { return connection_error_of(h); }},
                    e.error);
}

// A null error means success, which is filed under the handshake stage. A ServiceTimeout is the
// one case where direction matters: outbound it gives tcp_or_handshake, as the label leaves open
// which step ran out of time, and inbound it gives handshake.
StageOutcome classify_connection_outcome(ConnectionDirection direction, const ConnectionError* error) {
  if (error == nullptr) return {"handshake", "success"};
  return std::visit(
      Overload{
          [&](const connection_error::ServiceTimeout&) -> StageOutcome {
            return {direction == ConnectionDirection::Outbound ? "tcp_or_handshake" : "handshake", "timeout"};
          },
          [](const connection_error::DeadlineElapsed&) -> StageOutcome { return {"handshake", "timeout"}; },
          [](const norla_chain::IoError& io) -> StageOutcome {
            // I/O errors are filed under tcp_connect in either direction, and the error's own
            // label becomes the outcome.
            return {"tcp_connect", std::string(io_error_label(io))};
          },
          [](const HandshakeError& h) -> StageOutcome {
            return {std::string(handshake_stage(h.kind())), h.outcome_label()};
          },
          [](const connection_error::Other&) -> StageOutcome { return {"unknown", "other"}; }},
      *error);
}

void record_connection_attempt(const norla_chain::parameters::Network& network, ConnectionDirection direction,
                               const PeerSocketAddr& addr) {
  platform::metrics::increment_counter(kAttempts, {{"network", network_label(network)},
                                                   {"direction", direction_label(direction)},
                                                   {"address_family", address_family_label(addr)}});
}

// The direction is fixed to inbound and the outcome text comes straight from the caller, with no
// classification.
void record_admission_rejection(const norla_chain::parameters::Network& network, const PeerSocketAddr& addr,
                                std::string_view outcome) {
  count_outcome(network, "inbound", addr, "admission", outcome);
}

void record_connection_outcome(const norla_chain::parameters::Network& network, ConnectionDirection direction,
                               const PeerSocketAddr& addr, const ConnectionError* error) {
  // The local owns the stage and outcome strings, which count_outcome takes as views, so it has to
  // outlive that call.
  const StageOutcome so = classify_connection_outcome(direction, error);
  count_outcome(network, direction_label(direction), addr, so.stage, so.outcome);
}

std::string connection_error_text(const ConnectionError& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches need if constexpr because the alternatives have different members: message
        // is a function on HandshakeError but a data member in the last branch, so a plain if
        // would not compile for every T.
        if constexpr (std::is_same_v<T, connection_error::ServiceTimeout>) {
          return "request timed out";
        } else if constexpr (std::is_same_v<T, connection_error::DeadlineElapsed>) {
          return "deadline has elapsed";
        } else if constexpr (std::is_same_v<T, norla_chain::IoError>) {
          return v.debug();
        } else if constexpr (std::is_same_v<T, HandshakeError>) {
          return v.message();
        } else {
          return v.message;
        }
      },
      e);
}

std::string connection_error_debug(const ConnectionError& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Both timeouts print the same text here, while connection_error_text tells them apart.
        if constexpr (std::is_same_v<T, connection_error::ServiceTimeout> ||
                      std::is_same_v<T, connection_error::DeadlineElapsed>) {
          return "Elapsed(())";
        } else if constexpr (std::is_same_v<T, norla_chain::IoError> || std::is_same_v<T, HandshakeError>) {
          return v.debug();
        } else {
          return v.message;
        }
      },
      e);
}

}  // namespace norla_network
