/*
 * Turns handshake facts into metric labels and counts how version exchanges end. The label
 * functions map values a remote peer may choose freely, such as its user agent or version number,
 * onto fixed sets of strings, which keeps the number of metric series bounded. The outcome object
 * counts a version message when it is constructed and then counts one outcome for it, falling back
 * to "canceled" in its destructor if nobody reported a result.
 */
#include "norla_network/peer/connection_metrics.hpp"

#include <cerrno>
#include <cstdio>

#include "platform/metrics.hpp"

namespace norla_network {

// Matches a case-sensitive prefix including the colon: "/Norla:1.2/" gives "norla", but
// "/Norlax:1/" and an empty string give "other". The result is a literal, so it does not refer to
// the caller's buffer.
std::string_view implementation_label(std::string_view ua) noexcept {
  if (ua.starts_with("/Tovrel:")) return "tovrel";
  if (ua.starts_with("/Norla:")) return "norla";
  if (ua.starts_with("/Pellworth:")) return "legacy_dravod";
  return "other";
}

// Only listed versions appear as numbers: 170013 gives "170013", while 170014 is not in the table
// and gives "other". A new version has to be added to the table before it shows up under its own
// label.
std::string version_label(std::uint32_t v) {
  static constexpr std::uint32_t kKnown[] = {170002, 170003, 170005, 170006, 170007, 170008, 170009,
                                             170010, 170011, 170012, 170013, 170050, 170100, 170110,
                                             170120, 170130, 170140, 170150, 170160, 170180, 170190};
  for (auto k : kKnown)
    if (k == v) return std::to_string(v);
  return "other";
}

std::string_view network_label(const norla_chain::parameters::Network& n) noexcept {
  switch (n.kind()) {
    case norla_chain::parameters::NetworkKind::Mainnet: return "mainnet";
    case norla_chain::parameters::NetworkKind::Regtest: return "regtest";
    default: return "testnet";
  }
}

std::string_view io_error_label(const norla_chain::IoError& e) noexcept {
  // Tested before the OS code, so an early end of stream keeps its own label whatever os_code
  // holds.
  if (e.kind == norla_chain::IoErrorKind::UnexpectedEof) return "unexpected_eof";
  switch (e.os_code) {
    case ECONNREFUSED: return "connection_refused";
    case ECONNRESET: return "connection_reset";
    case EHOSTUNREACH: return "host_unreachable";
    case ENETUNREACH: return "network_unreachable";
    case ECONNABORTED: return "connection_aborted";
    case ENOTCONN: return "not_connected";
    case EADDRINUSE: return "address_in_use";
    case EADDRNOTAVAIL: return "address_not_available";
    case EPIPE: return "broken_pipe";
    case ETIMEDOUT: return "timeout";
    default: return "io_error";
  }
}

std::string_view serialization_error_label(const norla_chain::SerializationError& e) noexcept {
  using K = norla_chain::SerializationErrorKind;
  switch (e.kind()) {
    case K::Io: return "io";
    case K::Parse: return "parse";
    case K::Utf8Error: return "utf8_error";
    case K::TryFromSliceError: return "try_from_slice_error";
    case K::TryFromIntError: return "try_from_int_error";
    case K::FromHexError: return "from_hex_error";
    case K::Amount: return "amount";
    case K::BadTransactionBalance: return "bad_transaction_balance";
    case K::Script: return "script";
    case K::Opcode: return "opcode";
    case K::Num: return "num";
  }
  return "io";
}

std::string escaped_peer_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

VersionOutcome::VersionOutcome(const norla_chain::parameters::Network& network, const ConnectedAddr& addr,
                               std::string_view user_agent) {
  const auto transient = addr.transient_addr();
  // Without a transient address empty_ keeps its initial value, and record_outcome() then skips
  // the outcome as well, so neither counter sees this connection.
  if (!transient) return;
  empty_ = false;
  network_ = network_label(network);
  direction_ = addr.is_inbound() ? "inbound" : "outbound";
  family_ = transient->is_v6 ? "ipv6" : "ipv4";
  implementation_ = implementation_label(user_agent);
  platform::metrics::increment_counter("dravo.net.peer.version.messages.total",
                                       {{"network", network_},
                                        {"direction", direction_},
                                        {"address_family", family_},
                                        {"implementation", implementation_}});
}

// Covers paths that leave without reporting, such as a timeout; after an explicit outcome this
// call does nothing.
VersionOutcome::~VersionOutcome() { record_outcome("canceled"); }

void VersionOutcome::record_outcome(std::string_view outcome) {
  // The first outcome wins, which keeps the outcomes counter at one per counted version message.
  if (empty_ || recorded_) return;
  recorded_ = true;
  platform::metrics::increment_counter("dravo.net.peer.version.outcomes.total",
                                       {{"network", network_},
                                        {"direction", direction_},
                                        {"address_family", family_},
                                        {"implementation", implementation_},
                                        {"outcome", outcome}});
}

}  // namespace norla_network
