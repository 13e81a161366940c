#include "norla_rpc/methods/types/get_block_template/precompute.hpp"

#include <chrono>
#include <exception>

namespace norla_rpc {

bool reissuance_applies(const norla_chain::parameters::Network& network, std::uint32_t height) {
  const auto* p = network.parameters();
  if (!p) return false;
  auto h = p->nsm_reissuance_height();
  if (!h) h = p->calculated_reissuance_height();
  return h && height >= *h;
}

CoinbaseBuilder default_coinbase_builder(const velmont_crypto::VelmontProver* velmont_prover) {
  return [velmont_prover](const norla_chain::parameters::Network& network, std::uint32_t height, const MinerSetup& miner) {
    return norla_chain::transaction::new_coinbase_template(network, height, miner, {}, false, {}, {}, velmont_prover);
  };
}

void ensure_coinbase_precompute(CoinbaseTaskSlot& slot, const norla_chain::parameters::Network& network,
                                const MinerSetup& miner, std::uint32_t height, const CoinbaseBuilder& builder) {
  if (reissuance_applies(network, height)) return;
  if (slot.task) {
    if (slot.height == height) return;
    if (slot.task->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  }
  // The worker gets its own copies: it touches nothing shared.
  slot.task = std::async(std::launch::async, [builder, network, miner, height] { return builder(network, height, miner); });
  slot.height = height;
}

void await_precomputed_coinbase(CoinbaseTaskSlot& slot, CoinbaseCache& cache, std::uint32_t height,
                                const std::function<void(const std::string&)>& warn) {
  if (!slot.task || slot.height != height) return;
  auto task = std::move(*slot.task);
  slot.task.reset();
  cache.prepare(height, std::nullopt);
  try {
    auto built = task.get();
    if (built.ok()) cache.insert(height, 0, std::nullopt, std::move(*built));
    // A builder error is reported by the template build that follows.
  } catch (const std::exception& e) {
    if (warn) warn(std::string("precomputed coinbase transaction task failed: ") + e.what());
  }
}

}  // namespace norla_rpc
