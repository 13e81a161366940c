#pragma once
// The relay policy: rules a valid transaction must also meet before this node keeps and relays it.
#include <cstdint>
#include <optional>
#include <span>

#include "norla_chain/transaction/transaction.hpp"
#include "norlad/components/mempool/config.hpp"
#include "norlad/components/mempool/error.hpp"
#include "norlad/components/mempool/neighbours.hpp"
#include "norlad/components/mempool/verified_set.hpp"

namespace norlad::components::mempool {

inline constexpr std::size_t kMaxStandardScriptSigSize = 1650;
inline constexpr std::uint32_t kMaxStandardSigops = 4000;
inline constexpr std::uint32_t kDefaultMaxDatacarrierBytes = 83;

// The policy's view of its neighbours and settings.
struct PolicyContext {
  const ScriptPolicy& scripts;
  const ZaviRules& zavi;
  std::uint32_t max_datacarrier_bytes = kDefaultMaxDatacarrierBytes;
  bool zavi_rules_enabled = false;
};

// The first configured pool whose bundle the transaction carries.
[[nodiscard]] std::optional<NonStandardTransactionError> check_rejected_pools(
    const norla_chain::transaction::Transaction& tx, std::span<const ShieldedPool> reject_shielded_pools);

[[nodiscard]] std::optional<NonStandardTransactionError> output_standard_policy(
    const norla_chain::transaction::Transaction& tx, const PolicyContext& ctx, std::uint32_t next_height);

// Unlocking scripts, signature operations and then the output policy, after consensus verification.
[[nodiscard]] std::optional<NonStandardTransactionError> storage_standard_checks(const VerifiedMempoolTx& tx,
                                                                                const PolicyContext& ctx,
                                                                                std::uint32_t next_height);

// The next block height: tip + 1, or 0 without a tip.
inline std::uint32_t next_height(std::optional<std::uint32_t> tip) { return tip ? *tip + 1 : 0; }

}  // namespace norlad::components::mempool
