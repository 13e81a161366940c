#pragma once
// Transactions on their way to a block: the unmined record with its id, size and conventional fee,
// and the DRP-317 fee rules of the mempool (400 drib per logical action, 2 grace actions, no unpaid
// action, a minimum rate of 100 drib per 1,000 bytes bounded to 100..800, weight ratio at most 10).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/result.hpp"

namespace norla_chain::transaction {

inline constexpr std::uint64_t kMarginalFee = 400;
inline constexpr std::uint32_t kGraceActions = 2;
inline constexpr std::uint64_t kP2pkhInputSize = 150;
inline constexpr std::uint64_t kP2pkhOutputSize = 34;
inline constexpr std::uint64_t kMinMempoolTxCost = 10'000;

struct MempoolTxId {
  enum class Kind : std::uint8_t { Legacy, Witnessed };
  Kind kind = Kind::Legacy;
  Hash id;
  AuthDigest auth_digest;  // Witnessed only

  const Hash& mined_id() const { return id; }
  // Never the id itself: logs must not show unmined transactions.
  std::string display() const;  // transaction::Hash("private") or WtxId("private")
  std::string debug() const;    // Legacy("transaction::Hash(\"private\")")
  friend bool operator==(const MempoolTxId&, const MempoolTxId&) = default;
};

MempoolTxId mempool_tx_id_of(const Transaction& tx);

struct UnminedTx {
  SharedTransaction transaction;
  MempoolTxId id;
  std::size_t encoded_size = 0;
  Amount<NonNegative> drp317_fee;
  std::string debug() const { return "UnminedTx(\"private\")"; }
};

UnminedTx unmined_tx_new(SharedTransaction tx);

// Logical actions with this chain's pools; at least the 2 grace actions.
std::uint32_t drp317_logical_actions(const Transaction& tx);
std::uint32_t drp317_unpaid_actions(const UnminedTx& tx, Amount<NonNegative> miner_fee);

struct Drp317Error {
  enum class Kind : std::uint8_t { UnpaidActions, FeeBelowMinimumRate, InvalidMinFee };
  Kind kind = Kind::UnpaidActions;
  const char* message() const;
  const char* debug() const;
  friend bool operator==(const Drp317Error&, const Drp317Error&) = default;
};

// The mempool's final fee decision: no unpaid action, and at least the size-dependent minimum fee.
[[nodiscard]] platform::Status<Drp317Error> mempool_fee_check(std::uint32_t unpaid_actions, std::int64_t miner_fee,
                                                             std::size_t transaction_size);
// floor(size * 100 / 1,000) bounded to 100..=800.
std::uint64_t mempool_min_fee(std::size_t transaction_size);

struct AcceptedMempoolTx {
  UnminedTx unmined;
  std::shared_ptr<const std::vector<transparent::Output>> prevouts;
  Amount<NonNegative> fee;
  std::uint32_t script_sigop_count = 0;
  std::uint32_t spent_sigop_count = 0;
  std::uint32_t logical_actions = 0;
  std::uint32_t unpaid_action_count = 0;
  float weight_ratio = 1.0f;
};

[[nodiscard]] platform::Result<AcceptedMempoolTx, Drp317Error> accepted_mempool_tx_new(
    UnminedTx unmined, Amount<NonNegative> miner_fee, std::uint32_t legacy_sigop_count, std::uint32_t spent_sigop_count,
    std::shared_ptr<const std::vector<transparent::Output>> spent_outputs, bool zedaduv_izo_exempt);

// Cost against the mempool's total-cost limit: max(size, 10,000) bytes.
std::uint64_t accepted_tx_cost(const AcceptedMempoolTx& tx);

}  // namespace norla_chain::transaction
