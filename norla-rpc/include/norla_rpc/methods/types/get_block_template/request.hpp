#pragma once
// The getblocktemplate method body: mode checks, the precomputed template, the long-poll loop over the
// state and the mempool, and the build of a fresh template with its clock check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/types/get_block_template/selection_error.hpp"
#include "norla_rpc/methods/types/get_block_template/zavi_admission.hpp"

namespace norla_rpc {

inline constexpr std::uint32_t kClockSanityMargin = 7200;

// -32602 when "data" does not fit the mode; always fine without parameters.
[[nodiscard]] platform::Status<RpcError> validate_request_mode(const std::optional<GetBlockTemplateParameters>& params);

struct MempoolAnswer {
  std::vector<norla_chain::transaction::AcceptedMempoolTx> transactions;
  DependencyGraph dependencies;
  Hash32 last_seen_tip{};
  std::optional<ServiceError> error;
};

// Which branch ended a long-poll wait (the first ready one in this order wins).
enum class LongPollWake : std::uint8_t { MempoolAdditions, RecheckTimer, TipChanged, MaxTime };

struct ReissuanceInputs {
  bool active = false;
  std::uint64_t nsm_reserve = 0;  // used only when active
};
ReissuanceInputs reissuance_inputs(const norla_chain::parameters::Network& network, const TemplateChainInfo& chain);

// The node services one request talks to. Waits block the calling worker; none holds a lock meanwhile.
class TemplateRequestServices : public ZaviStateSource {
 public:
  virtual ~TemplateRequestServices() = default;
  virtual std::uint32_t now_seconds() = 0;
  // The precomputed template when it fits the client's identifier and the request start.
  virtual std::optional<BlockTemplate> precomputed_template(const std::optional<LongPollId>& client,
                                                            std::uint32_t request_started) = 0;
  virtual void mark_tip_seen() = 0;
  virtual ChainInfoAnswer chain_info() = 0;
  // `subscribe` asks for mempool change notices for this turn's wait.
  virtual MempoolAnswer full_transactions(bool subscribe) = 0;
  // Waits on the four branches; `max_time_wait` (seconds) is absent when that branch is disabled.
  virtual LongPollWake wait(std::optional<std::uint32_t> max_time_wait) = 0;
  // Selection with the cache re-keyed for the height.
  [[nodiscard]] virtual platform::Result<std::vector<norla_chain::transaction::AcceptedMempoolTx>, SelectionError> select(
      std::uint32_t next_height, const MempoolAnswer& offered, const ReissuanceInputs& reissuance) = 0;
  // The "rpc.getblocktemplate.build.duration_seconds" histogram.
  virtual void record_build_duration(double) {}
};

struct TemplateRequestContext {
  const norla_chain::parameters::Network& network;
  const ChainTipSource& tip;
  const SyncStatusSource& sync;
  TemplateRequestServices& services;
  ProposalServices& proposal_services;
  ProposalCache& proposal_cache;
  CoinbaseCache& coinbase_cache;
  const std::optional<MinerSetup>& miner;  // absent when the mining configuration gave no usable setup
  CoinbaseProvers provers{};
};

[[nodiscard]] platform::Result<BlockTemplateReply, RpcError> get_block_template(
    const TemplateRequestContext& ctx, const std::optional<GetBlockTemplateParameters>& params);

}  // namespace norla_rpc
