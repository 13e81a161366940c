/*
 * Prepares mining work ahead of the request that will need it. A coinbase for a coming height is
 * built on a worker thread and parked in a slot, then moved from the slot into the coinbase cache,
 * where a later template build can find it. The last function builds a whole template from a given
 * candidate or from the state's chain info, with or without mempool transactions. The slot
 * functions do no locking, so their callers must not use one slot concurrently.
 */
#include "norla_rpc/methods/types/get_block_template/precompute.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

bool reissuance_applies(const norla_chain::parameters::Network& network, std::uint32_t height) {
  return norla_chain::parameters::nsm_reissuance_active(height, network);
}

CoinbaseBuilder default_coinbase_builder(CoinbaseProvers provers) {
  return [provers](const norla_chain::parameters::Network& network, std::uint32_t height, const MinerSetup& miner) {
    return norla_chain::transaction::new_coinbase_template(network, height, miner, {}, false, {}, coinbase_log_sink(),
                                                           provers.velmont, provers.action);
  };
}

void ensure_coinbase_precompute(CoinbaseTaskSlot& slot, const norla_chain::parameters::Network& network,
                                const MinerSetup& miner, std::uint32_t height, const CoinbaseBuilder& builder) {
  // While reissuance is active for this height nothing is started, so the template build has to
  // make the coinbase itself.
  if (reissuance_applies(network, height)) return;
  if (slot.task) {
    if (slot.height == height) return;
    // The zero wait only polls. An unfinished build for another height is left running and this
    // request is dropped, while a finished one is replaced even if nobody collected it.
    if (slot.task->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  }
  // The worker gets its own copies: it touches nothing shared.
  auto build = std::make_shared<std::packaged_task<CoinbaseBuilderResult()>>(
      [builder, network, miner, height] { return builder(network, height, miner); });
  slot.task = build->get_future();
  slot.worker.run([build] { (*build)(); });
  slot.height = height;
}

void await_precomputed_coinbase(CoinbaseTaskSlot& slot, CoinbaseCache& cache, std::uint32_t height,
                                const std::function<void(const std::string&)>& warn) {
  // A task for another height stays in the slot untouched, so a later call for its own height can
  // still collect it.
  if (!slot.task || slot.height != height) return;
  auto task = std::move(*slot.task);
  // The slot is emptied before get(), so it is free again even when the build ends in an
  // exception.
  slot.task.reset();
  cache.prepare(height, std::nullopt);
  try {
    // Blocks until the worker is done and rethrows whatever the builder threw; exceptions other
    // than Panic go on to the caller.
    auto built = task.get();
    if (built.ok()) cache.insert(height, 0, std::nullopt, std::move(*built));
    // A builder error is reported by the template build that follows.
  } catch (const platform::Panic& e) {
    // The worker is a task of its own: its panic ends it, and its owner reports it here.
    if (warn) warn(e.what());
  }
}

bool wait_for_mempool_additions(MempoolNoticeSource& notices, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto notice = notices.next();
    if (!notice) return false;
    if (*notice == MempoolNotice::Added || *notice == MempoolNotice::Lagged) break;
  }
  // Notices are not read during this sleep, so a burst of additions costs one wake. A deadline
  // already past returns at once.
  std::this_thread::sleep_until(deadline);
  return true;
}

// Gives a template, an error, or monostate when the mempool answer belongs to another tip than the
// chain info. Monostate means try again and is not a failure.
PrecomputeOutcome build_precompute_template(const PrecomputeInputs& in) {
  TemplateChainInfo chain;
  if (in.candidate) {
    chain = *in.candidate;
  } else {
    auto answer = in.services.chain_info();
    if (answer.error) return RpcError{0, answer.error->display};
    if (!answer.info) platform::panic("unexpected response to a chain info request");
    chain = *answer.info;
  }
  if (chain.tip_height >= norla_chain::transparent::kHeightMax)
    return RpcError{-1, "The resulting height would overflow Height::MAX."};

  // Without the mempool this stays empty, so the tip comparison is skipped and the long poll id
  // counts zero transactions.
  MempoolAnswer offered;
  if (in.with_mempool) {
    offered = in.services.full_transactions(false);
    if (offered.error) return RpcError{0, offered.error->display};
    if (offered.last_seen_tip != chain.tip_hash) return std::monostate{};
  }
  // Computed before claims are removed from the offer, in the same order as get_block_template, so
  // that both give equal ids for the same tip and mempool.
  const LongPollId id =
      long_poll_id_from_input(new_long_poll_input(chain.tip_height, chain.tip_hash, chain.max_time, offered.transactions));
  admit_zavi_claims(in.network, chain.tip_height + 1, offered.transactions, in.services);
  const ReissuanceInputs reissuance = reissuance_inputs(in.network, chain);

  const auto start = std::chrono::steady_clock::now();
  // A panic during selection or building becomes an error value here, so the calling loop can
  // carry on and retry.
  try {
    auto selected = misc_error<RpcError>(in.services.select(chain.tip_height + 1, offered, reissuance));
    if (!selected.ok()) return std::move(selected).error();
    auto built = build_block_template({in.network, in.coinbase_cache, in.miner, in.provers}, chain, id, *selected,
                                      std::nullopt);
    if (!built.ok()) return built.error();
    in.services.record_build_duration(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return std::move(*built);
  } catch (const platform::Panic& p) {
    return RpcError{-1, p.what()};
  }
}

}  // namespace norla_rpc
