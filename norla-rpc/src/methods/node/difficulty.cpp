#include "norla_rpc/methods/node/difficulty.hpp"

#include "norla_chain/work/network_limit.hpp"
#include "norla_rpc/methods/types/node_results.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

RpcResult<double> chain_tip_difficulty(const norla_chain::parameters::Network& network,
                                       const norla_state::service::read::ReadStateService& read_state,
                                       bool should_use_default) {
  const auto pow_limit = norla_chain::work::target_difficulty_limit(network);
  auto answer = read_state.call(norla_state::request::ReadRequest::ChainInfo{});
  if (!answer.ok()) {
    if (should_use_default) return default_difficulty(pow_limit);
    return platform::err(error_object(LegacyCode::Success, answer.error().message));
  }
  const auto* info = answer->get_if<norla_state::response::ReadResponse::ChainInfo>();
  if (!info) platform::panic("internal error: entered unreachable code: unmatched response to a chain info request");
  return difficulty_from_expected(info->info.expected_difficulty, pow_limit);
}

}  // namespace norla_rpc
