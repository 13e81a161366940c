#pragma once
// A parsed address turned into the node's own address value: Velmont and unified receivers are decoded
// into payment addresses here, so an address whose bytes are no valid receiver is refused by every
// address method alike.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dravo_address/parse.hpp"
#include "norla_rpc/methods/types/z_validate_address/receiver_error.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

// The node's network kind: Main, Regtest for the default regtest parameters, Test for every other
// configured network (the pinned production network included).
dravo_address::NetworkType node_network_type(const norla_chain::parameters::Network& network);

// Fails with `InvalidVelmont` when the bytes are no Velmont payment address.
[[nodiscard]] platform::Status<ReceiverError> velmont_address_from_receiver(std::span<const std::uint8_t> receiver);

// The receivers of a unified address, each decoded, in canonical item order; any invalid receiver or a
// receiver of an unassigned typecode fails the conversion. Metadata items are skipped.
struct UnifiedAddressReceivers {
  dravo_address::NetworkType network = dravo_address::NetworkType::Main;
  std::optional<std::array<std::uint8_t, 43>> tesmara;
  std::optional<std::array<std::uint8_t, 43>> velmont;
  std::optional<dravo_address::ParsedAddress> transparent;  // P2PKH or P2SH
};
[[nodiscard]] platform::Result<UnifiedAddressReceivers, ReceiverError> unified_address_receivers(
    dravo_address::NetworkType network, const dravo_address::UnifiedAddressContainer& container);

// Whether the parsed address converts to an address value (Mulvec never does).
[[nodiscard]] bool converts_to_address(const dravo_address::ParsedAddress& parsed);

}  // namespace norla_rpc
