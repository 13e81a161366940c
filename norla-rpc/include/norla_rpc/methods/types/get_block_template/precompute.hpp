#pragma once
// The coinbase of a coming height, built on a worker thread ahead of time so that the first template on
// a new tip finds it in the coinbase cache (total fee 0, no NSM reserve).
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "norla_rpc/methods/types/get_block_template/construction.hpp"

namespace norla_rpc {

// True when the NSM reissuance applies at the height (its reserve then keys the coinbase).
bool reissuance_applies(const norla_chain::parameters::Network& network, std::uint32_t height);

using CoinbaseBuilder =
    std::function<platform::Result<TemplateTransaction, std::string>(const norla_chain::parameters::Network&, std::uint32_t,
                                                                     const MinerSetup&)>;
// The coinbase template builder with a total fee of 0 and no reserve.
CoinbaseBuilder default_coinbase_builder(const velmont_crypto::VelmontProver* velmont_prover = nullptr);

// Owned by the template builder loop; at most one build runs at a time.
struct CoinbaseTaskSlot {
  std::uint32_t height = 0;
  std::optional<std::future<platform::Result<TemplateTransaction, std::string>>> task;
};

void ensure_coinbase_precompute(CoinbaseTaskSlot& slot, const norla_chain::parameters::Network& network,
                                const MinerSetup& miner, std::uint32_t height, const CoinbaseBuilder& builder);

// Waits for the slot's build of `height` and stores a built entry; a failed worker gives one warning.
void await_precomputed_coinbase(CoinbaseTaskSlot& slot, CoinbaseCache& cache, std::uint32_t height,
                                const std::function<void(const std::string&)>& warn = {});

}  // namespace norla_rpc
