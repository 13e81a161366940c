#pragma once
// DRP-317 weighted random selection of mempool transactions for a block template: transactions paying at
// least the conventional fee are drawn first, each draw in proportion to its fee weight ratio, then the
// others; every accepted transaction must fit the remaining block budgets, and a transaction that spends
// mempool outputs follows once all its parents are in.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/coinbase_template_error.hpp"
#include "norla_chain/transaction/template_fit.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "platform/result.hpp"

namespace norla_rpc {

using TxId = std::array<std::uint8_t, 32>;

// The chain's running shielded-action counts, so that templates count and cap exactly as blocks are verified.
using ShieldedCounts = norla_chain::transaction::BlockShieldedActionCounts;

inline constexpr std::uint64_t kMaxBlockBytes = 2'000'000;
inline constexpr std::uint32_t kMaxBlockSigops = 20'000;

// parents: id -> ids of the mempool transactions it spends from; dependents: id -> ids that spend from it.
struct DependencyGraph {
  std::map<TxId, std::vector<TxId>> parents;
  std::map<TxId, std::vector<TxId>> dependents;
};

// The verified transactions chosen for the next block, in acceptance order, or the coinbase builder's error
// when even the fee-0 coinbase cannot be built. The fee-0 coinbase comes from `coinbase_cache` when given
// (and is stored there when freshly built); its size, signature operations and (from Nu7 on) shielded
// counts are reserved before any transaction is drawn.
[[nodiscard]] platform::Result<std::vector<norla_chain::transaction::AcceptedMempoolTx>,
                               norla_chain::transaction::CoinbaseTemplateError>
select_mempool_transactions(const norla_chain::parameters::Network& network, std::uint32_t next_height,
                            const MinerSetup& miner_setup,
                            std::vector<norla_chain::transaction::AcceptedMempoolTx> transactions,
                            DependencyGraph dependencies, CoinbaseCache* coinbase_cache, bool nsm_active,
                            CoinbaseCache::ReserveKey reserve, const CoinbaseProvers& provers = {});

}  // namespace norla_rpc
