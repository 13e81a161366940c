/*
 * Answers the solution rate and mining info queries from a small set of callable sources, which
 * keeps the query code independent of the concrete state service and tip watcher. Mining info
 * combines tip data with the rate obtained through get_network_sol_ps.
 */
#include "norla_rpc/methods/mining/solution_rate.hpp"

#include <string>

#include "norla_rpc/methods/errors.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

using norla_state::ReadRequest;
using norla_state::response::ReadResponse;

// The lambdas capture copies of both handles, so the result does not refer to the caller's
// objects.
MiningInfoSources mining_info_sources(const norla_state::service::read::ReadStateService& read_state,
                                      const norla_state::service::chain_tip::LatestTipWatcher& latest_chain_tip) {
  MiningInfoSources s;
  s.read = [read_state](ReadRequest r) { return read_state.call(std::move(r)); };
  s.tip_height = [latest_chain_tip]() -> std::optional<std::uint32_t> {
    if (auto h = latest_chain_tip.chain_tip_height()) return h->value;
    return std::nullopt;
  };
  s.tip_transaction_count = [latest_chain_tip]() -> std::size_t {
    auto ids = latest_chain_tip.chain_tip_transaction_ids();
    return ids ? ids->size() : 0;
  };
  return s;
}

// Zero or negative block counts and negative heights are not errors: the request field keeps its
// default. A height of -1 is thus the same as none, while 0 is a real height.
platform::Result<std::uint64_t, RpcError> get_network_sol_ps(const MiningInfoSources& sources,
                                                            std::optional<std::int32_t> num_blocks,
                                                            std::optional<std::int32_t> height) {
  const std::int32_t blocks = num_blocks.value_or(kDefaultSolutionRateBlocks);
  ReadRequest::SolutionRate request;
  if (blocks > 0) request.num_blocks = static_cast<std::size_t>(blocks);
  if (height && *height >= 0) request.height = norla_chain::block::Height(static_cast<std::uint32_t>(*height));

  auto answer = sources.read(ReadRequest(request));
  if (!answer.ok()) return platform::err(RpcError{0, answer.error().message});
  const auto* rate = answer->get_if<ReadResponse::SolutionRate>();
  if (rate == nullptr)
    platform::panic("internal error: entered unreachable code: unmatched response to a solution rate request");
  // No rate is reported as zero. The state's value is 128 bits wide, so one above UINT64_MAX is
  // refused rather than truncated.
  if (!rate->rate) return std::uint64_t{0};
  if (*rate->rate > static_cast<unsigned __int128>(UINT64_MAX))
    return platform::err(RpcError{-1, "number too large to fit in target type"});
  return static_cast<std::uint64_t>(*rate->rate);
}

platform::Result<GetMiningInfoResponse, RpcError> get_mining_info(const norla_chain::parameters::Network& network,
                                                                 const MiningInfoSources& sources) {
  GetMiningInfoResponse r;
  r.blocks = sources.tip_height().value_or(0);
  // At height 0, or with no tip, the transaction count and block size stay unset.
  if (r.blocks > 0) {
    const std::size_t txs = sources.tip_transaction_count();
    // A tip of 5 transactions gives 4 and a tip with only a coinbase gives 0. A count of zero
    // means the ids are unavailable, and subtracting would wrap around.
    if (txs > 0) r.current_block_tx = txs - 1;  // without the coinbase
    auto size = misc_error<RpcError>(sources.read(ReadRequest(ReadRequest::TipBlockSize{})));
    if (!size.ok()) return platform::err(std::move(size).error());
    // An absent size leaves the field unset; only a failed read fails the call.
    if (const auto* s = size->get_if<ReadResponse::TipBlockSize>(); s != nullptr && s->size) r.current_block_size = *s->size;
  }
  auto rate = get_network_sol_ps(sources, std::nullopt, std::nullopt);
  if (!rate.ok()) return platform::err(rate.error());
  r.network_sol_ps = *rate;
  // Both fields carry the same number.
  r.network_hash_ps = *rate;
  // Other production networks go by their own name; everything else is reported as "test".
  if (network.is_mainnet()) {
    r.chain = "main";
    r.testnet = false;
  } else if (network.is_production()) {
    r.chain = network.lowercase_name();
    r.testnet = false;
  } else {
    r.chain = "test";
    r.testnet = true;
  }
  return r;
}

}  // namespace norla_rpc
