#pragma once
// validateaddress and z_validateaddress against the node's network. They never fail: a bad or foreign
// address is an answer with "isvalid" false (a network mismatch is also logged at info level).
#include <string_view>

#include "norla_rpc/methods/types/address_results.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

// The node's network as the validation compares it: its kind, and whether it is the pinned production
// network (whose answers carry the canonical spelling of the address).
AddressNetwork address_network_of(const norla_chain::parameters::Network& network);

// The info-level event sink the node uses for network mismatches.
AddressLog address_info_log();

ValidateAddressResponse validate_address_on(std::string_view text, const norla_chain::parameters::Network& network,
                                            const AddressLog& log);
ZValidateAddressResponse z_validate_address_on(std::string_view text, const norla_chain::parameters::Network& network,
                                               const AddressLog& log);

}  // namespace norla_rpc
