#pragma once
// From Nu7 on: how much shielded work one transaction and one block may carry, per pool and in total.
#include <cstdint>
#include <optional>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "platform/result.hpp"

namespace norla_consensus::checks {

// Counts of one transaction or the sums over a block; every addition saturates.
struct ShieldedActionCounts {
  std::uint64_t tesmara_actions = 0;   // per bundle: its actions plus one
  std::uint64_t harvenel_actions = 0;  // per bundle: its actions plus one
  std::uint64_t velmont_spends_and_outputs = 0;
  std::uint64_t mulvec_joinsplits = 0;
  ShieldedActionCounts& operator+=(const ShieldedActionCounts& o);
  friend bool operator==(const ShieldedActionCounts&, const ShieldedActionCounts&) = default;
};

struct ShieldedActionLimitViolation {
  const char* pool = "";  // "Tesmara actions", ..., "shielded actions across all pools"
  std::uint64_t count = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const ShieldedActionLimitViolation& a, const ShieldedActionLimitViolation& b) {
    return std::string_view(a.pool) == b.pool && a.count == b.count && a.limit == b.limit;
  }
};

ShieldedActionCounts shielded_action_counts(const norla_chain::transaction::Transaction& tx);
// The first violated limit, in the order Tesmara, Harvenel, Velmont, Mulvec, total.
std::optional<ShieldedActionLimitViolation> check_shielded_action_limits(const ShieldedActionCounts& counts);
// Sums the block's counts; blocks below Nu7 pass without counting.
[[nodiscard]] platform::Status<BlockError> check_block_shielded_action_limits(
    const norla_chain::block::Block& block, const norla_chain::parameters::Network& network,
    norla_chain::block::Height height, const norla_chain::block::Hash& hash);

}  // namespace norla_consensus::checks
