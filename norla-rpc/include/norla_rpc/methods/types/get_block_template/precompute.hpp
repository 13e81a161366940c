#pragma once
// The coinbase of a coming height, built on a worker thread ahead of time so that the first template on
// a new tip finds it in the coinbase cache (total fee 0, no NSM reserve).
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <variant>

#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "norla_rpc/methods/types/get_block_template/request.hpp"
#include "platform/runtime/worker_threads.hpp"

namespace norla_rpc {

// True when the NSM reissuance applies at the height (its reserve then keys the coinbase).
bool reissuance_applies(const norla_chain::parameters::Network& network, std::uint32_t height);

using CoinbaseBuilderResult = platform::Result<TemplateTransaction, norla_chain::transaction::CoinbaseTemplateError>;
using CoinbaseBuilder =
    std::function<CoinbaseBuilderResult(const norla_chain::parameters::Network&, std::uint32_t, const MinerSetup&)>;
// The coinbase template builder with a total fee of 0 and no reserve.
CoinbaseBuilder default_coinbase_builder(CoinbaseProvers provers = {});

// Owned by the template builder loop; at most one build runs at a time.
struct CoinbaseTaskSlot {
  std::uint32_t height = 0;
  std::optional<std::future<CoinbaseBuilderResult>> task;
  // Builds run here, one thread kept between tips rather than one started per build; last, so that it
  // waits for a build still running before the rest goes.
  platform::runtime::WorkerThreads worker{1};
};

void ensure_coinbase_precompute(CoinbaseTaskSlot& slot, const norla_chain::parameters::Network& network,
                                const MinerSetup& miner, std::uint32_t height, const CoinbaseBuilder& builder);

// Waits for the slot's build of `height` and stores a built entry; a failed worker's display text goes to
// `warn` once.
void await_precomputed_coinbase(CoinbaseTaskSlot& slot, CoinbaseCache& cache, std::uint32_t height,
                                const std::function<void(const std::string&)>& warn = {});

enum class MempoolNotice : std::uint8_t { Added, Invalidated, Mined, Lagged };

// The mempool's change notices for one subscriber; nullopt once the channel is closed.
class MempoolNoticeSource {
 public:
  virtual ~MempoolNoticeSource() = default;
  virtual std::optional<MempoolNotice> next() = 0;
};

// Completes (true) once an addition or a lost-notices report has arrived and the deadline has passed;
// invalidated and mined notices are skipped. False when the notices end: that branch never completes.
bool wait_for_mempool_additions(MempoolNoticeSource& notices, std::chrono::steady_clock::time_point deadline);

// One precomputed build: no template (the mempool has not seen the tip yet), a template, or an error.
using PrecomputeOutcome = std::variant<std::monostate, BlockTemplate, RpcError>;

struct PrecomputeInputs {
  const norla_chain::parameters::Network& network;
  const MinerSetup& miner;
  CoinbaseCache& coinbase_cache;
  TemplateRequestServices& services;
  std::optional<TemplateChainInfo> candidate;  // the state's mining candidate, when building on it
  bool with_mempool = false;
  CoinbaseProvers provers{};
};

// Runs on a blocking worker: selection and construction; a panic inside becomes a -1 error.
PrecomputeOutcome build_precompute_template(const PrecomputeInputs& in);

}  // namespace norla_rpc
