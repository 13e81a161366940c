#pragma once
// DRP-317 weighted random selection of mempool transactions for a block template: transactions paying at
// least the conventional fee are drawn first, each draw in proportion to its fee weight ratio, then the
// others; every accepted transaction must fit the remaining block budgets, and a transaction that spends
// mempool outputs follows once all its parents are in.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "norla_chain/transaction/template_fit.hpp"

namespace norla_rpc {

using TxId = std::array<std::uint8_t, 32>;

// The chain's running shielded-action counts, so that templates count and cap exactly as blocks are verified.
using ShieldedCounts = norla_chain::transaction::BlockShieldedActionCounts;

// Per-block shielded limits in force from Nu7 on (the chain's caps).
bool within_shielded_block_limits(const ShieldedCounts& c);

struct SelectionCandidate {
  TxId id{};
  std::uint64_t size = 0;
  std::int64_t conventional_fee = 0;
  std::int64_t miner_fee = 0;
  std::uint32_t legacy_sigops = 0;
  std::uint32_t p2sh_sigops = 0;
  std::uint32_t unpaid_actions = 0;
  float fee_weight_ratio = 0;
  ShieldedCounts shielded;
};

struct TemplateBudgets {
  std::uint64_t bytes = 0;
  std::uint32_t sigops = 0;
  std::uint32_t unpaid_actions = 0;
  std::optional<ShieldedCounts> shielded;  // tracked from Nu7 on

  // Accepts the transaction into the budgets when it fits all of them at once; otherwise leaves them.
  bool try_take(const SelectionCandidate& t);
};

inline constexpr std::uint64_t kMaxBlockBytes = 2'000'000;
inline constexpr std::uint32_t kMaxBlockSigops = 20'000;

// The budgets left after the header, the transaction-count prefix and the fee-0 coinbase; nullopt when the
// coinbase alone does not fit (the selection is then empty). `coinbase_shielded` is given from Nu7 on.
std::optional<TemplateBudgets> initial_template_budgets(std::uint64_t header_length, std::uint64_t coinbase_size,
                                                        std::uint32_t coinbase_sigops,
                                                        std::optional<ShieldedCounts> coinbase_shielded);

// parents: id -> ids of the mempool transactions it spends from; dependents: id -> ids that spend from it.
struct DependencyGraph {
  std::map<TxId, std::vector<TxId>> parents;
  std::map<TxId, std::vector<TxId>> dependents;
};

// The selected ids in acceptance order.
std::vector<TxId> select_transactions(std::vector<SelectionCandidate> candidates, const DependencyGraph& graph,
                                      TemplateBudgets budgets, std::mt19937_64& rng);
// The same with the calling thread's generator.
std::vector<TxId> select_transactions(std::vector<SelectionCandidate> candidates, const DependencyGraph& graph,
                                      TemplateBudgets budgets);

}  // namespace norla_rpc
