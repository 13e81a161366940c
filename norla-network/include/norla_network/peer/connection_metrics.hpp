#pragma once
// Handshake metrics: peer software labels, protocol version labels and the per-handshake version outcome.
// Every label value is a fixed text or a known number; no peer address or peer text becomes a label.
#include <string>
#include <string_view>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_network/peer/connected_addr.hpp"

namespace norla_network {

// "tovrel", "norla", "legacy_dravod" or "other", by exact user-agent prefix.
std::string_view implementation_label(std::string_view user_agent) noexcept;
// The decimal digits of a known protocol version, else "other".
std::string version_label(std::uint32_t version);
// "mainnet", "testnet" or "regtest".
std::string_view network_label(const norla_chain::parameters::Network& network) noexcept;
// By the error's operating-system kind: "connection_reset", ..., "unexpected_eof", else "io_error".
std::string_view io_error_label(const norla_chain::IoError& e) noexcept;
// "io", "parse", ... by the serialization error's variant.
std::string_view serialization_error_label(const norla_chain::SerializationError& e) noexcept;

// A peer-supplied text for a log field: control characters, quotes and backslashes escaped, so a peer cannot
// forge log lines.
std::string escaped_peer_text(std::string_view text);

// Created when the peer's version message arrives; counts it, and records one outcome (or "canceled" when
// dropped first). Empty, recording nothing, for an isolated connection.
class VersionOutcome {
 public:
  VersionOutcome(const norla_chain::parameters::Network& network, const ConnectedAddr& addr,
                 std::string_view user_agent);
  VersionOutcome(const VersionOutcome&) = delete;
  VersionOutcome& operator=(const VersionOutcome&) = delete;
  ~VersionOutcome();
  void record_outcome(std::string_view outcome);
  bool empty() const noexcept { return empty_; }

 private:
  bool empty_ = true;
  bool recorded_ = false;
  std::string network_, direction_, family_, implementation_;
};

}  // namespace norla_network
