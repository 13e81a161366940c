/*
 * Connects transparent address validation to the node's network type by reducing a Network to the
 * AddressNetwork that validate_address takes, and supplies a log callback that forwards to the
 * platform log.
 */
#include "norla_rpc/methods/types/validate_address/validate_address.hpp"

#include "dravo_address/parse.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/z_validate_address/conversion.hpp"
#include "platform/log.hpp"

namespace norla_rpc {

AddressNetwork address_network_of(const norla_chain::parameters::Network& network) {
  AddressNetwork out;
  switch (node_network_type(network)) {
    case dravo_address::NetworkType::Main: out.kind = AddressNetwork::Kind::Mainnet; break;
    case dravo_address::NetworkType::Test: out.kind = AddressNetwork::Kind::Testnet; break;
    case dravo_address::NetworkType::Regtest: out.kind = AddressNetwork::Kind::Regtest; break;
  }
  // Set apart from the kind, since is_production is a separate question from which of the three
  // network types applies.
  out.pinned_production = network.is_production();
  out.name = network.display_name();
  return out;
}

// Captures nothing, so the returned callback can outlive this call.
AddressLog address_info_log() {
  return [](std::string_view target, std::string_view message, std::initializer_list<platform::log::Field> fields) {
    platform::log::info(target, message, fields);
  };
}

ValidateAddressResponse validate_address_on(std::string_view text, const norla_chain::parameters::Network& network,
                                            const AddressLog& log) {
  // Only transparent addresses can be valid here, and they always convert.
  return validate_address(text, address_network_of(network), log);
}

}  // namespace norla_rpc
