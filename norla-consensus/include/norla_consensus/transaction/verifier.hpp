#pragma once
// The transaction verifiers: one transaction of a block against the outputs of its block and the state
// (`BlockTransactionVerifier`), and one loose transaction for the mempool against the best chain tip and
// the mempool (`MempoolTransactionVerifier`). Both answer with a TransactionError on the first failure.
//
// `verify` runs one verification on the calling thread (it blocks on state and mempool answers, each under
// its time-out); `call` runs it on its own thread and returns the pending answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/upgrade_rules.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_script/script.hpp"
#include "platform/result.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::transaction {

using norla_chain::DateTime;
using norla_chain::parameters::Network;
using norla_chain::transaction::SharedTransaction;
using norla_chain::transaction::Transaction;
using norla_chain::transparent::OutPoint;
using norla_chain::transparent::Output;
using UnminedTransactionId = norla_chain::transaction::MempoolTxId;
using UnminedTx = norla_chain::transaction::UnminedTx;
using SpentOutputs = norla_chain::parameters::SpentOutputs;
using KnownUtxos = std::shared_ptr<const norla_chain::transparent::BlockOutputMap>;
using UtxoMap = norla_chain::value_balance::UtxoMap;
using Fee = norla_chain::Amount<norla_chain::NonNegative>;
using PreparedTransaction = std::shared_ptr<const norla_script::CachedScriptTransaction>;

inline constexpr std::chrono::seconds kStateTimeout{360};
inline constexpr std::chrono::seconds kMempoolTimeout{60};
inline constexpr std::chrono::milliseconds kMempoolPollDelay{50};

struct BlockRequest {
  SharedTransaction transaction;
  // Outputs created by earlier transactions of the same block.
  KnownUtxos known_utxos;
  norla_chain::transaction::Hash hash;
  DateTime time{};
  Height height;
};
struct MempoolRequest {
  UnminedTx transaction;
  // The best chain's next height.
  Height height;
};
struct BlockResponse {
  UnminedTransactionId id;
  std::optional<Fee> miner_fee;  // none for a coinbase transaction
  std::uint32_t sigops = 0;
};
struct MempoolResponse {
  VerifiedMempoolTransaction transaction;
  // Spent outputs that came from other mempool transactions.
  std::vector<OutPoint> spent_mempool_outpoints;
};

// One asynchronous check (a script, proof or signature verification): success or a boxed error.
using checks::PendingCheck;
using checks::PendingChecks;

// The transaction rules the verifiers delegate to the consensus checks. `default_transaction_checks`
// binds the node's checks; tests replace single rules.
struct TransactionChecks {
  // Stateless consensus checks of one transaction at a height and upgrade.
  std::function<platform::Status<TransactionError>(const Transaction&, Height, NetworkUpgrade, const Network&)>
      quick_checks;
  // The script, proof and signature checks of every input and bundle; fails at once for versions outside
  // the version table.
  std::function<platform::Result<PendingChecks, TransactionError>(const SharedTransaction&, NetworkUpgrade,
                                                                   const PreparedTransaction&,
                                                                   const UnminedTransactionId&)>
      per_version_checks;
  // Mempool standardness of the inputs against the compacted spent outputs.
  std::function<platform::Status<TransactionError>(const Transaction&, std::span<const Output>)>
      mempool_input_standardness;
  // The state's coinbase-spend rule for every spent coinbase output.
  std::function<platform::Status<TransactionError>(const Transaction&, Height, const Network&, const UtxoMap&)>
      coinbase_spend_check;
  // From Nu7 on: the first exceeded per-transaction shielded action limit.
  std::function<std::optional<TransactionError>(const Transaction&)> shielded_action_limits;
  // zAVI transactions are exempt from the fee rules on the pinned network.
  std::function<bool(const Transaction&)> is_zavi_transaction;
};
TransactionChecks default_transaction_checks();

// ---- procedures shared by both verifiers ----

// The transaction's version number: n for the oldest form, 3 to 6 for the later ones.
std::uint32_t version_number(const Transaction& tx);
// Version 4 from Velmont through Nu6_3, 5 from Nu5, 6 from Nu6_3; versions 1 to 3 are WrongVersion.
[[nodiscard]] platform::Status<TransactionError> check_version_table(const Transaction& tx, NetworkUpgrade upgrade);
// The lock-time rule is the stateless check's, so both verifiers apply the same one.
using checks::check_lock_time;
// Quick checks, then the lock time, then the version table.
[[nodiscard]] platform::Status<TransactionError> block_transaction_precheck(const TransactionChecks& checks,
                                                                            const Transaction& tx, Height height,
                                                                            DateTime time, NetworkUpgrade upgrade,
                                                                            const Network& network);
// Legacy plus pay-to-script-hash signature operations, saturating at 2^32 - 1.
std::uint32_t sigop_count(const Transaction& tx, std::span<const Output> spent_outputs);
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);
// The remaining value of the transaction over every pool; IncorrectFee when it is negative or unknown.
[[nodiscard]] platform::Result<Fee, TransactionError> miner_fee(const Transaction& tx, const UtxoMap& spent);
// The transaction prepared for script and signature checks; a refusal is UnsupportedByNetworkUpgrade.
[[nodiscard]] platform::Result<PreparedTransaction, TransactionError> precompute_transaction(
    const SharedTransaction& tx, SpentOutputs spent, NetworkUpgrade upgrade);
// Calls `done` once: with the first failure in completion order, or with success once every check passed.
// It runs on the thread that publishes the deciding answer (here, when that answer is already in).
void when_checks_answered(PendingChecks checks, std::function<void(platform::Status<TransactionError>)> done);
// Waits for `when_checks_answered`'s outcome.
[[nodiscard]] platform::Status<TransactionError> drain_checks(PendingChecks checks);
UnminedTransactionId unmined_transaction_id(const Transaction& tx);
// A transaction whose single input is the null outpoint.
bool is_coinbase(const Transaction& tx);

// A block transaction whose script, proof and signature checks were handed to their verifiers and may still
// be running.
struct StartedBlockTransaction {
  UnminedTransactionId id;
  SharedTransaction transaction;
  UtxoMap spent;
  SpentOutputs outputs;
  PendingChecks checks;
};
using BlockAnswer = platform::Result<BlockResponse, TransactionError>;

class BlockTransactionVerifier {
 public:
  BlockTransactionVerifier(Network network, SharedStateService state, TransactionChecks checks,
                           std::chrono::nanoseconds state_timeout = kStateTimeout);

  // `finish(start(request))`.
  [[nodiscard]] platform::Result<BlockResponse, TransactionError> verify(const BlockRequest& request) const;
  // The checks that answer at once and the spent outputs, then every asynchronous check handed over
  // unawaited: a block starts all its transactions before it waits for any, so their checks run, and batch,
  // together. Waits only for the state.
  [[nodiscard]] platform::Result<StartedBlockTransaction, TransactionError> start(const BlockRequest& request) const;
  // Once the checks have answered, the fee and the signature operations: `done` gets the answer on the
  // thread that publishes the deciding check (here, when every check has answered already).
  static void finish_when_answered(StartedBlockTransaction started, std::function<void(BlockAnswer)> done);
  // Waits for `finish_when_answered`'s answer.
  [[nodiscard]] static BlockAnswer finish(StartedBlockTransaction started);
  [[nodiscard]] std::future<platform::Result<BlockResponse, TransactionError>> call(BlockRequest request) const;

 private:
  Network network_;
  SharedStateService state_;
  TransactionChecks checks_;
  std::chrono::nanoseconds state_timeout_;
};

class MempoolTransactionVerifier {
 public:
  MempoolTransactionVerifier(Network network, SharedStateService state,
                             std::shared_ptr<Handover<SharedMempoolService>> mempool_setup, TransactionChecks checks,
                             std::chrono::nanoseconds state_timeout = kStateTimeout,
                             std::chrono::nanoseconds mempool_timeout = kMempoolTimeout);
  ~MempoolTransactionVerifier();

  [[nodiscard]] platform::Result<MempoolResponse, TransactionError> verify(const MempoolRequest& request);
  [[nodiscard]] std::future<platform::Result<MempoolResponse, TransactionError>> call(MempoolRequest request);
  // Takes the mempool handle from the set-up channel when it has arrived.
  void poll_ready() EXCLUDES(m_);
  bool has_mempool() const;
  // Waits at most `timeout` until the mempool arrived or start-up gave it up, then takes it as `poll_ready`
  // does; false when neither happened in time.
  bool wait_mempool_setup_for(std::chrono::nanoseconds timeout);

 private:
  Network network_;
  SharedStateService state_;
  mutable platform::Mutex m_;
  std::shared_ptr<Handover<SharedMempoolService>> setup_ GUARDED_BY(m_);
  TransactionChecks checks_;
  std::chrono::nanoseconds state_timeout_, mempool_timeout_;
  SharedMempoolService mempool_ GUARDED_BY(m_);
  // The delayed polls that let the mempool collect a verified transaction, on threads kept between
  // transactions rather than one started for each; they hold their own handle to the mempool.
  platform::runtime::WorkerThreads poll_tasks_;
};

}  // namespace norla_consensus::transaction
