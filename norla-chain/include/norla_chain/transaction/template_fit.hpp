#pragma once
// Whether a mempool transaction still fits a block template's budgets, and charging it when it does.
#include <cstdint>
#include <optional>
#include <string>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "platform/result.hpp"

namespace norla_chain::transaction {

// Per transaction, or the running total of a block: Tesmara actions, Harvenel actions, Velmont spends
// and outputs, Mulvec JoinSplits.
struct BlockShieldedActionCounts {
  std::uint64_t tesmara_actions = 0;
  std::uint64_t harvenel_actions = 0;
  std::uint64_t velmont_spends_and_outputs = 0;
  std::uint64_t mulvec_joinsplits = 0;
  friend bool operator==(const BlockShieldedActionCounts&, const BlockShieldedActionCounts&) = default;
};

BlockShieldedActionCounts transaction_shielded_action_counts(const Transaction& tx);

struct ShieldedActionLimitError {
  std::string label;  // "Tesmara actions", ..., "shielded actions across all pools"
  std::uint64_t count = 0;
  std::uint64_t cap = 0;
  std::string message() const;
};

// Caps 330 Tesmara, 330 Harvenel, 300 Velmont, 0 JoinSplits, 330 across all pools (JoinSplits count twice).
[[nodiscard]] platform::Status<ShieldedActionLimitError> check_block_shielded_action_limits(
    const BlockShieldedActionCounts& counts);

// What the fit test reads of a candidate.
struct TemplateCandidateFigures {
  std::uint64_t encoded_size = 0;
  std::uint32_t script_sigop_count = 0;
  std::uint32_t spent_sigop_count = 0;
  std::uint32_t unpaid_action_count = 0;
  BlockShieldedActionCounts shielded;  // read only when the running counts are tracked
};

// The fit test over a candidate's figures, for selections that keep them apart from the transaction.
bool fit_figures_into_template(const TemplateCandidateFigures& candidate, std::uint64_t& remaining_bytes,
                               std::uint32_t& remaining_sigops, std::uint32_t& remaining_unpaid_actions,
                               BlockShieldedActionCounts* running_counts);

// All or nothing: a refused candidate changes nothing.
bool fit_candidate_into_template(const AcceptedMempoolTx& candidate, std::uint64_t& remaining_bytes,
                                 std::uint32_t& remaining_sigops, std::uint32_t& remaining_unpaid_actions,
                                 BlockShieldedActionCounts* running_counts);

}  // namespace norla_chain::transaction
