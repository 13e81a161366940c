#pragma once
// getaddressbalance, getaddresstxids and getaddressutxos: the transparent address index of the best
// chain, read through the read-state service only. Answers larger than the result limit are refused,
// never truncated, unless the caller asked for a smaller page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/address/read_call.hpp"
#include "norla_rpc/methods/request_types.hpp"
#include "norla_rpc/methods/types/address_results.hpp"
#include "norla_state/request.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

inline constexpr std::size_t kAddressListLimit = 10'000;

// `result_limit` is the handle's address index result limit (100,000 in the node).

// Parses every text as a transparent address of any network (P2PKH, P2SH); the first that does not
// parse, or a TEX address, ends it with -5. Duplicates collapse.
[[nodiscard]] platform::Result<norla_state::request::AddressSet, ErrorObject> validated_address_set(
    const std::vector<std::string>& texts);

// The inclusive height range of getaddresstxids: start and end clamped to the tip, end 0 meaning the tip;
// -32602 when the raw end is below the clamped start.
[[nodiscard]] platform::Result<norla_state::request::HeightRange, ErrorObject> address_height_range(
    std::optional<std::uint32_t> start, std::optional<std::uint32_t> end, norla_chain::block::Height tip);

[[nodiscard]] platform::Result<AddressBalance, ErrorObject> get_address_balance(const ReadStateCall& read,
                                                                              const GetAddressBalanceRequest& request);

// `tip`: the latest chain tip's best height, read once before the query (none before the first block).
[[nodiscard]] platform::Result<std::vector<std::string>, ErrorObject> get_address_tx_ids(
    const ReadStateCall& read, std::optional<norla_chain::block::Height> tip, const GetAddressTxIdsRequest& request,
    std::size_t result_limit);

// `network`: the node's, used for the output addresses when the answer names none.
[[nodiscard]] platform::Result<GetAddressUtxosResponse, ErrorObject> get_address_utxos(
    const ReadStateCall& read, const norla_chain::parameters::Network& network, const GetAddressUtxosRequest& request,
    std::size_t result_limit);

}  // namespace norla_rpc
