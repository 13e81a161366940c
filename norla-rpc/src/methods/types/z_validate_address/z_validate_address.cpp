#include "dravo_address/parse.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/types/validate_address/validate_address.hpp"
#include "norla_rpc/methods/types/z_validate_address/conversion.hpp"

namespace norla_rpc {

ZValidateAddressResponse z_validate_address_on(std::string_view text, const norla_chain::parameters::Network& network,
                                               const AddressLog& log) {
  // The conversion comes before the network check, so an address with invalid receivers is refused
  // without a mismatch event.
  auto parsed = dravo_address::parse_encoded_address(text);
  if (!parsed.ok() || !converts_to_address(parsed.value())) return {};
  return z_validate_address(text, address_network_of(network), log);
}

}  // namespace norla_rpc
