#pragma once
// z_converttex (a transparent P2PKH address to the TEX address that spends only from it) and
// z_listunifiedreceivers (one address per receiver of a unified address).
#include <string>
#include <string_view>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/types/address_results.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

[[nodiscard]] platform::Result<std::string, ErrorObject> z_convert_tex(std::string_view text,
                                                                     const norla_chain::parameters::Network& network);

[[nodiscard]] platform::Result<UnifiedReceivers, ErrorObject> z_list_unified_receivers(
    std::string_view text, const norla_chain::parameters::Network& network);

}  // namespace norla_rpc
