/*
 * Computes the difficulty at the chain tip and the standard fee for the block after it. Difficulty
 * is read through a ReadStateCall, so the overload taking the service only wraps it and forwards
 * to the main one.
 */
#include "norla_rpc/methods/node/difficulty.hpp"

#include "norla_chain/block/hash.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_rpc/methods/types/node_results.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

// The lambda holds its own copy of the service handle, so it does not depend on the caller's
// reference staying alive.
ReadStateCall read_state_call(const norla_state::service::read::ReadStateService& read_state) {
  return [read_state](norla_state::request::ReadRequest r) { return read_state.call(std::move(r)); };
}

RpcResult<double> chain_tip_difficulty(const norla_chain::parameters::Network& network, const ReadStateCall& read_state,
                                       bool should_use_default) {
  const auto pow_limit = norla_chain::work::target_difficulty_limit(network);
  auto answer = read_state(norla_state::request::ReadRequest::ChainInfo{});
  if (!answer.ok()) {
    // Callers that must answer even without state ask for the default; the others get the read
    // error's message.
    if (should_use_default) return default_difficulty(pow_limit);
    return platform::err(error_object(LegacyCode::Success, answer.error().message));
  }
  const auto* info = answer->get_if<norla_state::response::ReadResponse::ChainInfo>();
  if (!info) platform::panic("internal error: entered unreachable code: unmatched response to a chain info request");
  return difficulty_from_expected(info->info.expected_difficulty, pow_limit);
}

RpcResult<double> chain_tip_difficulty(const norla_chain::parameters::Network& network,
                                       const norla_state::service::read::ReadStateService& read_state,
                                       bool should_use_default) {
  return chain_tip_difficulty(network, read_state_call(read_state), should_use_default);
}

RpcResult<StandardFeeEstimate> standard_fee(const norla_chain::parameters::Network& network,
                                            std::optional<std::uint32_t> tip_height) {
  std::uint32_t height = 0;
  if (tip_height) {
    // The check comes before the addition, so a tip at the maximum height is an error and not an
    // out-of-range height.
    if (*tip_height >= norla_chain::block::Height::MAX_VALUE)
      return platform::err(misc_error_object("The resulting height would overflow Height::MAX."));
    height = *tip_height + 1;
  }
  StandardFeeEstimate fee;
  // The fee is that of the next block: on mainnet a tip one below kStandardFeeLowerHeight already
  // gives 1000, and lower tips give 5000. Other networks get 1000 at any height.
  fee.standard_fee = (!network.is_mainnet() || height >= kStandardFeeLowerHeight) ? 1000 : 5000;
  fee.version = 0;
  return fee;
}

}  // namespace norla_rpc
