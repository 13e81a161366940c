/*
 * Decides whether a parsed address holds receivers the node can use. converts_to_address picks the
 * check by address kind and passes unified addresses to unified_address_receivers, which checks
 * the receivers in order and stops at the first bad one. Velmont receivers go through the same
 * check whether they stand alone or inside a unified address.
 */
#include "norla_rpc/methods/types/z_validate_address/conversion.hpp"

#include <algorithm>

#include "norla_chain/parameters/network.hpp"
#include "tesmara/address.hpp"
#include "velmont_crypto/address.hpp"

namespace norla_rpc {

using dravo_address::NetworkType;
using dravo_address::ParsedAddressKind;
using dravo_address::Typecode;
using dravo_address::DataTypecode;

// Anything that is neither mainnet nor regtest counts as Test.
NetworkType node_network_type(const norla_chain::parameters::Network& network) {
  if (network.is_mainnet()) return NetworkType::Main;
  return network.is_regtest() ? NetworkType::Regtest : NetworkType::Test;
}

platform::Status<ReceiverError> velmont_address_from_receiver(std::span<const std::uint8_t> receiver) {
  // The length must be known before the fixed 43-byte span is made over the data.
  if (receiver.size() != 43) return platform::err(ReceiverError(receiver_error::InvalidVelmont{}));
  if (!velmont_crypto::velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43>(receiver.data(), 43)))
    return platform::err(ReceiverError(receiver_error::InvalidVelmont{}));
  return {};
}

platform::Result<UnifiedAddressReceivers, ReceiverError> unified_address_receivers(
    NetworkType network, const dravo_address::UnifiedAddressContainer& container) {
  std::vector<dravo_address::ReceiverItem> receivers;
  // Metadata is dropped first because the loop below reads every typecode as a data typecode.
  for (const auto& item : container.items())
    if (!item.is_metadata()) receivers.push_back(item);
  // The order matters when several receivers are bad, since the first one met decides the error.
  std::stable_sort(receivers.begin(), receivers.end(),
                   [](const auto& a, const auto& b) { return dravo_address::compare_items(a, b) < 0; });
  UnifiedAddressReceivers out;
  out.network = network;
  for (const auto& r : receivers) {
    const auto data = r.data();
    switch (r.typecode().data()->kind) {
      case DataTypecode::Kind::Tesmara: {
        if (data.size() != 43 || !tesmara::TesmaraAddress::from_raw_bytes(std::span<const std::uint8_t, 43>(data.data(), 43)))
          return platform::err(ReceiverError(receiver_error::InvalidTesmara{}));
        std::array<std::uint8_t, 43> raw{};
        std::copy(data.begin(), data.end(), raw.begin());
        out.tesmara = raw;
        break;
      }
      case DataTypecode::Kind::Velmont: {
        auto ok = velmont_address_from_receiver(data);
        if (!ok.ok()) return platform::err(ok.error());
        std::array<std::uint8_t, 43> raw{};
        std::copy(data.begin(), data.end(), raw.begin());
        out.velmont = raw;
        break;
      }
      case DataTypecode::Kind::P2pkh:
      // Both kinds fill the one transparent slot, so a later one in sorted order would replace an
      // earlier one.
      case DataTypecode::Kind::P2sh: {
        if (data.size() != 20) return platform::err(ReceiverError(receiver_error::InvalidTransparent{}));
        std::array<std::uint8_t, 20> hash{};
        std::copy(data.begin(), data.end(), hash.begin());
        out.transparent = r.typecode().is(DataTypecode::Kind::P2pkh) ? dravo_address::ParsedAddress::p2pkh(network, hash)
                                                                     : dravo_address::ParsedAddress::p2sh(network, hash);
        break;
      }
      // One unsupported receiver rejects the whole address, and the error carries its typecode.
      default:
        return platform::err(ReceiverError(receiver_error::UnsupportedTypecode{dravo_address::typecode_value(r.typecode())}));
    }
  }
  return out;
}

// Mulvec addresses never convert. The transparent kinds and Tex need only a payload of 20 bytes.
bool converts_to_address(const dravo_address::ParsedAddress& parsed) {
  switch (parsed.kind) {
    case ParsedAddressKind::Mulvec: return false;
    case ParsedAddressKind::Velmont: return velmont_address_from_receiver(parsed.payload).ok();
    case ParsedAddressKind::Unified:
      // The container is tested before it is dereferenced, so a unified address without one does
      // not convert.
      return parsed.unified && unified_address_receivers(parsed.network, *parsed.unified).ok();
    case ParsedAddressKind::P2pkh:
    case ParsedAddressKind::P2sh:
    case ParsedAddressKind::Tex: return parsed.payload.size() == 20;
  }
  return false;
}

}  // namespace norla_rpc
